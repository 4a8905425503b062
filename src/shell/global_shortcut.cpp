#include "src/shell/global_shortcut.hpp"
#include "src/names.hpp"

#include <algorithm>
#include <cstdlib>

#include "src/workspace.hpp"
#include "support/common/diag.hpp"

namespace velvix {

support::Result<void> GlobalShortcut::start(fw::App& app) {
  (void)app.on_hotkey([this](fw::App& a, std::uint32_t id, fw::HotKeyState state) {
    std::optional<fw::HotKey> shortcut;
    {
      std::lock_guard lock(mutex_);
      auto it = std::ranges::find(registered_, id, &fw::HotKey::id);
      if (it != registered_.end()) shortcut = *it;
    }
    if (shortcut && handler_) handler_(a, *shortcut, state);
  });
  return {};
}

support::Result<void> GlobalShortcut::register_shortcut(fw::App& app, const fw::HotKey& shortcut) {
  if (auto r = app.register_hotkey(shortcut); !r) return r;
  std::lock_guard lock(mutex_);
  registered_.push_back(shortcut);
  return {};
}

fw::HotKey make_velvix_shortcut() { return fw::HotKey::make(fw::modifiers::shift | fw::modifiers::super, fw::codes::key_p); }

void register_global_shortcut(fw::App& app, const fw::HotKey& shortcut) {
  auto* addon = app.plugin<GlobalShortcut>();
  if (!addon) {
    log_line("the global-shortcut add-on is not registered");
    std::abort();
  }
  if (auto r = addon->register_shortcut(app, shortcut); !r) log_line("failed to register Cmd+Shift+P: " + r.error().text);
}

void handle_global_shortcut(const fw::HotKey& own, fw::App& app, const fw::HotKey& reported, fw::HotKeyState state) {
  if (state != fw::HotKeyState::pressed) return;
  if (reported != own) return;
  if (auto main = app.get_window(main_label)) show_and_focus_window(*main);
}

}  // namespace velvix
