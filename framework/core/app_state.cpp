// What the backend reports (window, menu, tray, hotkey and engine events), the exit hooks and
// the rule that the application ends with its last window.
#include "framework/core/app.hpp"

#include <algorithm>

#include "framework/core/app_state.hpp"

namespace fw {

using support::fail;

// --- AppState: events from the backend -----------------------------------------------------------

namespace detail {

void AppState::run_save_hooks() {
  App app = handle();
  for (const auto& p : plugins) p.plugin->save(app);
}

void AppState::run_exit_hooks() {
  {
    std::lock_guard lock(exit.mutex);
    if (exit.hooks_ran) return;
    exit.hooks_ran = true;
  }
  App app = handle();
  for (const auto& p : plugins) p.plugin->exit(app);
  // What the pages still hold is closed last.
  for (auto& t : windows.all_resources()) t->close_all();
}

void AppState::destroy_window(const std::string& label) {
  // The native window goes first and quietly; what is reported is the core's own destroyed event.
  if (!windows.take_native(label)) return;
  window_event(label, WindowEvent{WindowEvent::Kind::destroyed});
}

void AppState::window_event(const std::string& label, const WindowEvent& event) {
  if (windows.is_popup(label)) {
    // A popup closed by the user, or destroyed by its page's window.close(): it goes, and what
    // it opened goes with it. Nothing else of a popup concerns the application.
    if (event.kind == WindowEvent::Kind::close_requested || event.kind == WindowEvent::Kind::destroyed) {
      close_popups_of(label);
      auto native = windows.take_popup(label);
    }
    return;
  }
  if (!windows.contains(label)) return;
  App app = handle();
  if (event.kind == WindowEvent::Kind::destroyed) {
    // Reported by the desktop: the native window is being destroyed already. The plugins and
    // listeners still see the label; the window answers "not found" from now on.
    auto native = windows.take_native(label);
    (void)native;
  }
  Window window(app, label);
  for (const auto& p : plugins) p.plugin->window_event(window, event);
  listeners.window.notify(window, event);
  if (event.kind == WindowEvent::Kind::close_requested) {
    // Closing the last window ends the application: the orderly exit runs now, while the window is
    // still there to be queried, as it does for every other way out.
    if (windows.size() == 1 && !exiting()) app.exit(0);
    return;
  }
  if (event.kind != WindowEvent::Kind::destroyed) return;
  close_popups_of(label);
  std::shared_ptr<ResourceTable> resources = windows.remove(label);
  events.drop_window(label);
  channel_buffer.drop_window(label);
  if (resources) resources->close_all();
  // The application ends once its last window has gone.
  if (windows.size() == 0 && !exiting()) app.exit(0);
}

void AppState::page_message(PageMessage message) { dispatch(*this, std::move(message)); }

void AppState::menu_event(const std::string& id) {
  App app = handle();
  if (id.starts_with(page_item_prefix)) {
    if (menus.page_items) menus.page_items(app, id);
    return;
  }
  listeners.menu.notify(app, id);
}

void AppState::tray_menu_event(const std::string& tray, const std::string& id) {
  App app = handle();
  trays.menu_event(app, tray, id);
}

void AppState::tray_event(const std::string& tray, const TrayEvent& event) {
  App app = handle();
  trays.icon_event(app, tray, event);
}

void AppState::hotkey_event(std::uint32_t id, HotKeyState state) {
  App app = handle();
  listeners.hotkey.notify(app, id, state);
}

void AppState::hotkey_failed(std::uint32_t id, const std::string& text) {
  if (menus.hotkeys_registered > 0) --menus.hotkeys_registered;
  App app = handle();
  listeners.hotkey_failed.notify(app, id, text);
}

void AppState::exit_requested(int code) { handle().exit(code); }

void AppState::hide_requested(const std::string& label) {
  BackendWindow* w = windows.native(label);
  if (!w) return;
  // A hidden window comes back through a tray icon that a tray host shows, or through a global
  // shortcut. With neither (a desktop without a tray host, a session where the shortcut could not
  // be taken) hiding would leave the user no way back: the window is minimised instead.
  const bool way_back = (!trays.empty() && backend->tray_host_present()) ||
                        (menus.hotkeys_registered > 0 && backend->hotkeys_bound());
  (void)(way_back ? w->hide() : w->minimize());
}

void AppState::load_failed(const std::string& label, const LoadFailure& failure) {
  App app = handle();
  if (!app.get_window(label)) return;
  Window window(app, label);
  listeners.load_failed.notify(window, failure);
}

void AppState::engine_event(const std::string& at, EngineEvent event) {
  App app = handle();
  // A popup's download is its opener's window's (the popup itself is no window of the
  // application); anything else of a popup goes unanswered.
  std::string label = at;
  if (is_download_event(event)) {
    if (auto window = windows.window_of_popup(at)) label = *window;
  }
  // A download goes on after its window has gone, until it ends; anything else of a window that
  // has gone (or of a popup) goes unanswered: its safe answer.
  const bool started = std::holds_alternative<DownloadStarted>(event);
  if (!app.get_window(label) && (started || !is_download_event(event))) return;
  // The page went with its web process, and with it its event listeners and the messages buffered
  // for its channels, as if it had navigated away: the page that comes next registers its own.
  if (std::holds_alternative<WebProcessGone>(event)) {
    events.drop_window(label);
    channel_buffer.drop_window(label);
  }
  Window window(app, label);
  listeners.engine.notify(window, event);
}

void AppState::network_changed(bool available) {
  App app = handle();
  listeners.network.notify(app, available);
}

bool AppState::exiting() const {
  std::lock_guard lock(exit.mutex);
  return exit.exiting;
}

BackendWindow* AppState::popup_opened(const std::string& opener, const MakePopup& make) {
  if (!windows.contains(opener) && !windows.is_popup(opener)) return nullptr;
  if (exiting()) return nullptr;
  std::string label = "popup-" + std::to_string(++popups_made);
  std::unique_ptr<BackendWindow> native = make(label);
  BackendWindow* made = native.get();
  if (!made || !windows.add_popup(std::move(label), opener, std::move(native))) return nullptr;
  return made;
}

void AppState::close_popups_of(const std::string& label) {
  for (const std::string& popup : windows.popups_of(label)) (void)windows.take_popup(popup);
}

}  // namespace detail

}  // namespace fw
