// The global-shortcut add-on and the program's one system-wide combination, Super+Shift+P.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "framework/core/hotkey.hpp"
#include "framework/core/plugin.hpp"

namespace velvix {

// The add-on: registers combinations with the platform and hands every event of every registered
// combination to one handler. Exposes no page command.
class GlobalShortcut final : public fw::Plugin {
 public:
  using Handler = std::function<void(fw::App&, const fw::HotKey&, fw::HotKeyState)>;
  explicit GlobalShortcut(Handler handler) : handler_(std::move(handler)) {}

  std::string_view name() const override { return "global-shortcut"; }
  support::Result<void> start(fw::App& app) override;

  support::Result<void> register_shortcut(fw::App& app, const fw::HotKey& shortcut);

 private:
  Handler handler_;
  std::mutex mutex_;
  std::vector<fw::HotKey> registered_;
};

// Shift + Super + P ("KeyP").
fw::HotKey make_velvix_shortcut();

// Registers `shortcut`; a failure is written as one line and start-up goes on.
void register_global_shortcut(fw::App& app, const fw::HotKey& shortcut);

// Brings the main window forward when `reported` is `own` and was pressed.
void handle_global_shortcut(const fw::HotKey& own, fw::App& app, const fw::HotKey& reported, fw::HotKeyState state);

}  // namespace velvix
