/*
 * Keeps the list of registered system-wide combinations and turns platform events, which carry
 * only an id, back into the full combination for the one handler. start installs the two
 * callbacks; register_shortcut fills the lists they search, and a late refusal takes the entry out
 * again. registered_ is read and changed under mutex_, while failure_handlers_ has no lock and
 * relies on the main thread.
 */
#include "src/shell/global_shortcut.hpp"
#include "src/app/names.hpp"

#include <algorithm>
#include <cstdlib>

#include "src/shell/workspace.hpp"
#include "support/common/diag.hpp"

namespace velvix {

support::Result<void> GlobalShortcut::start(fw::App& app) {
  (void)app.on_hotkey([this](fw::App& a, std::uint32_t id, fw::HotKeyState state) {
    // Copied out so the handler runs without the lock; a handler that called register_shortcut
    // would otherwise wait for the mutex its own thread holds.
    std::optional<fw::HotKey> shortcut;
    {
      std::lock_guard lock(mutex_);
      auto it = std::ranges::find(registered_, id, &fw::HotKey::id);
      if (it != registered_.end()) shortcut = *it;
    }
    if (shortcut && handler_) handler_(a, *shortcut, state);
  });
  (void)app.on_hotkey_failed([this](fw::App&, std::uint32_t id, const std::string& text) {
    {
      std::lock_guard lock(mutex_);
      // Nothing erased means the id is unknown or was already refused, so a repeated report stops
      // here.
      if (std::erase_if(registered_, [id](const fw::HotKey& h) { return h.id == id; }) == 0) return;
    }
    auto it = std::ranges::find(failure_handlers_, id, &std::pair<std::uint32_t, Failed>::first);
    if (it == failure_handlers_.end()) return;
    // Moved out and erased before the call, so the callback may register again: that can
    // reallocate the vector and would leave `it` dangling.
    const Failed failed = std::move(it->second);
    failure_handlers_.erase(it);
    if (failed) failed(text);
  });
  return {};
}

support::Result<void> GlobalShortcut::register_shortcut(fw::App& app, const fw::HotKey& shortcut, Failed failed_later) {
  if (auto r = app.register_hotkey(shortcut); !r) return r;
  // Reached only once the platform has accepted the combination, so an immediate refusal leaves no
  // entry in either list.
  failure_handlers_.emplace_back(shortcut.id, std::move(failed_later));
  std::lock_guard lock(mutex_);
  registered_.push_back(shortcut);
  return {};
}

fw::HotKey make_velvix_shortcut() { return fw::HotKey::make(fw::modifiers::shift | fw::modifiers::super, fw::codes::key_p); }

void register_global_shortcut(fw::App& app, const fw::HotKey& shortcut) {
  auto* plugin = app.plugin<GlobalShortcut>();
  if (!plugin) {
    log_line("the global-shortcut plugin is not registered");
    std::abort();
  }
  const auto failed = [](const std::string& text) { log_line("failed to register Cmd+Shift+P: " + text); };
  if (auto r = plugin->register_shortcut(app, shortcut, failed); !r) failed(r.error().text);
}

void handle_global_shortcut(const fw::HotKey& own, fw::App& app, const fw::HotKey& reported, fw::HotKeyState state) {
  if (state != fw::HotKeyState::pressed) return;
  if (reported != own) return;
  if (auto main = app.get_window(main_label)) show_and_focus_window(*main);
}

}  // namespace velvix
