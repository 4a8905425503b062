// The global-shortcut plugin and the program's one system-wide combination, Super+Shift+P.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/hotkey.hpp"
#include "framework/core/plugin.hpp"

namespace velvix {

// The plugin: registers combinations with the platform and hands every event of every registered
// combination to one handler. Exposes no page command.
class GlobalShortcut final : public fw::Plugin {
 public:
  using Handler = std::function<void(fw::App&, const fw::HotKey&, fw::HotKeyState)>;
  explicit GlobalShortcut(Handler handler) : handler_(std::move(handler)) {}

  std::string_view name() const override { return "global-shortcut"; }
  support::Result<void> start(fw::App& app) override;

  // Where the desktop binds combinations asynchronously (the shortcut portal on Wayland), a
  // registration that succeeded may still be refused later: `failed_later` then gets the reason
  // and the combination is no longer registered.
  using Failed = std::function<void(const std::string& text)>;
  support::Result<void> register_shortcut(fw::App& app, const fw::HotKey& shortcut, Failed failed_later = {});

 private:
  Handler handler_;
  std::mutex mutex_;
  std::vector<fw::HotKey> registered_;
  std::vector<std::pair<std::uint32_t, Failed>> failure_handlers_;  // main thread
};

// Shift + Super + P ("KeyP").
fw::HotKey make_velvix_shortcut();

// Registers `shortcut`; a failure (also one the desktop reports later) is written as one line and
// start-up goes on.
void register_global_shortcut(fw::App& app, const fw::HotKey& shortcut);

// Brings the main window forward when `reported` is `own` and was pressed.
void handle_global_shortcut(const fw::HotKey& own, fw::App& app, const fw::HotKey& reported, fw::HotKeyState state);

}  // namespace velvix
