// The App facade: windows, exit, timers, listeners and the desktop, over the application's state.
#include "framework/core/app.hpp"

#include <algorithm>
#include <future>
#include <set>

#include "framework/core/app_state.hpp"
#include "framework/core/bridge.hpp"
#include "support/url/url.hpp"

namespace fw {

using support::fail;

// --- App ---------------------------------------------------------------------------------------

namespace {

// Adds `handler` to one of the listener lists and returns the subscription that removes it again.
template <class Handler>
Subscription subscribe(const std::shared_ptr<detail::AppState>& state,
                       detail::Listeners<Handler> detail::EventListeners::*list, Handler handler) {
  // Listeners are found again by id, since handlers cannot be compared. The subscription holds the
  // state weakly, so one stored inside a plugin does not keep the application alive, and ending it
  // after the application has gone does nothing.
  const std::uint64_t id = (state->listeners.*list).add(std::move(handler));
  std::weak_ptr<detail::AppState> weak = state;
  return Subscription([weak, list, id] {
    auto s = weak.lock();
    if (!s) return;
    auto remove = [s, list, id] { (s->listeners.*list).remove(id); };
    // The list is changed on the main thread only. Ended from another thread, the removal waits in
    // the queue, so the handler may still be called until it runs.
    if (s->backend->on_main_thread()) remove();
    else s->backend->post(remove);
  });
}

}  // namespace

const Context& App::context() const { return state_->context; }

std::optional<Window> App::get_window(std::string_view label) const {
  // The handle carries just the label, so it may outlive the window it names.
  if (!state_->windows.contains(label)) return std::nullopt;
  return Window(*this, std::string(label));
}

std::vector<std::string> App::window_labels() const { return state_->windows.labels(); }

Result<Window> App::create_window(WindowConfig config) {
  SUPPORT_TRY_ASSIGN(const NewWindow made, make_window(std::move(config)));
  present(made);
  return Window(*this, made.label);
}

void App::present(const NewWindow& made) const {
  if (!made.show) return;
  // Looked up again by label, not kept as a pointer: for the windows made at start the setup runs
  // in between and may have closed this one.
  if (BackendWindow* w = state_->windows.native(made.label)) {
    (void)w->show();
    if (made.focus) (void)w->set_focus();
  }
}

// Makes a window and lets the plugins place it, but leaves showing it to present, so that run can
// put the setup between the two steps. Every refusal before the backend call leaves the window
// table untouched.
Result<App::NewWindow> App::make_window(WindowConfig config) {
  if (!on_main_thread()) return fail("windows can only be created on the main thread");
  if (state_->windows.contains(config.label)) return fail("a window with label `" + config.label + "` already exists");
  // An absolute address is used as it is; anything else is resolved against the front end.
  auto absolute = support::url::parse(config.url);
  // A relative address such as "settings.html" does not parse alone and gets a second try with the
  // front end as its base. If that fails too, the error reported is the one from the second try.
  if (!absolute) absolute = support::url::parse(config.url, state_->context.frontend_url);
  if (!absolute) return fail(absolute.error().text);

  WindowSpec spec;
  spec.url = absolute->href();
  // The bridge script comes first in the list, ahead of the plugins' scripts, which follow in
  // registration order.
  spec.init_scripts.emplace_back(bridge::page_script());
  for (const auto& p : state_->plugins)
    for (auto& s : p.plugin->init_scripts()) spec.init_scripts.push_back(std::move(s));
  spec.bridge_script = bridge::private_script(state_->call_key);
  spec.icon = state_->context.default_window_icon;
  // The configuration is moved away here, so everything below must read spec.config; the address
  // and the label check above needed it before.
  spec.config = std::move(config);
  const std::string label = spec.config.label;
  const bool focus = spec.config.focus && spec.config.focusable;
  bool show = spec.config.visible;

  SUPPORT_TRY_ASSIGN(auto native, state_->backend->create_window(spec));
  // Entered in the table before the hooks run, because a Window is only a label and its operations
  // find the native window through this table.
  state_->windows.add(label, std::move(native));
  Window window(*this, label);
  // Each hook may change show, and the next one sees what the previous one left; the final value
  // goes into the result.
  for (const auto& p : state_->plugins) p.plugin->window_ready(window, show);
  return NewWindow{label, show, focus};
}

void App::exit(int code) const {
  if (!on_main_thread()) {
    App self = *this;
    // The queued call holds its own App, which keeps the state alive until the main thread gets to
    // it.
    state_->backend->post([self, code] { self.exit(code); });
    return;
  }
  {
    // The lock ends with this block because run_exit_hooks takes the same mutex; calling it with
    // the lock held would block for good.
    std::lock_guard lock(state_->exit.mutex);
    // The first exit wins: after exit(0), a later exit(3) returns here and the code stays 0. This
    // also stops a plugin's exit hook that calls exit from starting the sequence again.
    if (state_->exit.exiting) return;
    state_->exit.exiting = true;
    state_->exit.code = code;
  }
  state_->run_exit_hooks();
  // Work still on the runtime is dropped, or waited for within a bound, while the loop's objects
  // still exist. A task that outlives the bound must never be the one to release them (off the
  // main thread): the application state is then kept to the end of the process.
  if (!state_->runtime->shutdown(std::chrono::seconds(2))) {
    static std::shared_ptr<detail::AppState>* kept = nullptr;  // reachable until the process ends
    // A heap object that is never deleted, because a plain static shared_ptr would release its
    // reference when statics are destroyed at process end.
    if (!kept) kept = new std::shared_ptr<detail::AppState>(state_);
  }
  // Comes last, so the hooks and the runtime's shutdown still have a live loop around them.
  state_->backend->quit();
}

bool App::prepare_exit(std::chrono::milliseconds limit) const {
  // On the main thread the hooks run directly: waiting for a posted task here would block the very
  // thread that has to run it, and the limit plays no part.
  if (on_main_thread()) {
    state_->run_save_hooks();
    return true;
  }
  // Shared with the posted task, since this function may time out and return while the task is
  // still queued; the promise must then still exist when it is fulfilled.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::weak_ptr<detail::AppState> weak = state_;
  state_->backend->post([weak, done] {
    if (auto s = weak.lock()) s->run_save_hooks();
    done->set_value();
  });
  // Running out of time does not withdraw the task: after a false result the save hooks may still
  // run later.
  return finished.wait_for(limit) == std::future_status::ready;
}

void App::run_on_main(std::function<void()> fn) const { state_->backend->post(std::move(fn)); }

bool App::on_main_thread() const { return state_->backend->on_main_thread(); }

Runtime& App::runtime() const { return *state_->runtime; }

std::vector<std::string> App::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& p : state_->plugins) names.emplace_back(p.plugin->name());
  return names;
}

Plugin* App::plugin_of(const std::type_info& type) const {
  // The type must match exactly. A plugin registered under a derived type is not found through its
  // base, and the static_cast in App::plugin relies on this.
  for (const auto& p : state_->plugins)
    if (p.type == std::type_index(type)) return p.plugin.get();
  return nullptr;
}

void App::emit(std::string_view event, const nlohmann::json& payload) const {
  state_->events.deliver(*this, event, std::nullopt, payload);
}

void App::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) const {
  state_->events.deliver(*this, event, std::string(label), payload);
}

std::uint32_t App::listen(std::string event, std::optional<std::string> target, Channel channel) const {
  return state_->events.listen(std::move(event), std::move(target), std::move(channel));
}

void App::unlisten(std::string_view event, std::uint32_t id, std::string_view window) const {
  state_->events.unlisten(event, id, window);
}

std::shared_ptr<ResourceTable> App::resources(std::string_view label) const { return state_->windows.resources(label); }

Result<void> App::set_menu(const std::vector<MenuEntry>& menu) {
  if (!on_main_thread()) return fail("menus can only be changed on the main thread");
  if (auto r = state_->backend->set_app_menu(menu); !r) return r;
  // Remembered only once the backend has accepted it, so show_page_menu goes back to the last menu
  // that really was set.
  state_->menus.app_menu = menu;
  return {};
}

Result<void> App::show_page_menu(const std::optional<std::vector<MenuEntry>>& menu) {
  if (!on_main_thread()) return fail("menus can only be changed on the main thread");
  // A page's menu is not stored in app_menu; that is what lets a later nullopt bring the
  // application's own menu back.
  return state_->backend->set_app_menu(menu ? *menu : state_->menus.app_menu);
}

Result<void> App::set_window_menu(std::string_view label, const std::optional<std::vector<MenuEntry>>& menu) {
  if (!on_main_thread()) return fail("menus can only be changed on the main thread");
  BackendWindow* w = state_->windows.native(label);
  if (!w) return std::unexpected(window_not_found(label));
  return w->set_menu(menu);
}

Result<void> App::popup_menu(std::string_view label, const std::vector<MenuEntry>& menu,
                             std::optional<Position> position) {
  if (!on_main_thread()) return fail("menus can only be shown on the main thread");
  BackendWindow* w = state_->windows.native(label);
  if (!w) return std::unexpected(window_not_found(label));
  return w->popup_menu(menu, position);
}

// A single slot: a second call replaces the first handler, where on_menu_event adds to a list.
void App::set_page_menu_handler(MenuHandler handler) { state_->menus.page_items = std::move(handler); }

Subscription App::on_menu_event(MenuHandler handler) {
  return subscribe(state_, &detail::EventListeners::menu, std::move(handler));
}

Result<void> App::create_tray(const TrayConfig& config, TrayMenuHandler on_menu, TrayEventHandler on_event) {
  if (!on_main_thread()) return fail("tray icons can only be created on the main thread");
  if (state_->trays.contains(config.id)) return fail("a tray icon with id `" + config.id + "` already exists");
  if (auto r = state_->backend->create_tray(config); !r) return r;
  // The handlers are stored only after the backend has made the icon, so a failed creation leaves
  // the id free for another attempt.
  state_->trays.add(config.id, std::move(on_menu), std::move(on_event));
  return {};
}

Result<void> App::update_tray(const TrayConfig& config) {
  if (!on_main_thread()) return fail("tray icons can only be changed on the main thread");
  if (!state_->trays.contains(config.id)) return fail("no tray icon with id `" + config.id + "`");
  // The handlers given to create_tray stay as they are; only the icon's configuration changes.
  return state_->backend->update_tray(config);
}

Result<void> App::remove_tray(std::string_view id) {
  if (!on_main_thread()) return fail("tray icons can only be removed on the main thread");
  if (!state_->trays.contains(id)) return fail("no tray icon with id `" + std::string(id) + "`");
  // If the backend refuses, the entry and its handlers stay, so an icon that is still there keeps
  // answering.
  if (auto r = state_->backend->remove_tray(id); !r) return r;
  state_->trays.remove(id);
  return {};
}

bool App::has_tray(std::string_view id) const { return state_->trays.contains(id); }

Result<void> App::register_hotkey(const HotKey& hotkey) {
  if (!on_main_thread()) return fail("hotkeys can only be registered on the main thread");
  if (auto r = state_->backend->register_hotkey(hotkey); !r) return r;
  // AppState::hide_requested reads this count to judge whether a hidden window could be brought
  // back. AppState::hotkey_failed takes one off again: a single combination accepted here and
  // refused later goes from 1 to 0.
  ++state_->menus.hotkeys_registered;
  return {};
}

Subscription App::on_hotkey(HotKeyHandler handler) {
  return subscribe(state_, &detail::EventListeners::hotkey, std::move(handler));
}

Subscription App::on_hotkey_failed(HotKeyFailedHandler handler) {
  return subscribe(state_, &detail::EventListeners::hotkey_failed, std::move(handler));
}

Subscription App::on_window_event(WindowEventHandler handler) {
  return subscribe(state_, &detail::EventListeners::window, std::move(handler));
}

Subscription App::on_load_failed(LoadFailedHandler handler) {
  return subscribe(state_, &detail::EventListeners::load_failed, std::move(handler));
}

Subscription App::on_engine_event(EngineEventHandler handler) {
  return subscribe(state_, &detail::EventListeners::engine, std::move(handler));
}

Subscription App::on_network_changed(NetworkHandler handler) {
  return subscribe(state_, &detail::EventListeners::network, std::move(handler));
}

bool App::network_available() const { return state_->backend->network_available(); }

void App::cancel_download(std::uint64_t id) const {
  // There is no result to carry an error, so a call from another thread is ignored.
  if (on_main_thread()) state_->backend->cancel_download(id);
}

Result<void> App::open_uri(std::string_view uri) const {
  if (!on_main_thread()) return fail("the desktop can only be used on the main thread");
  return state_->backend->open_uri(uri);
}

void App::reveal_items(std::string folder, std::vector<std::string> items,
                       std::function<void(Result<void>)> done) const {
  // This refusal reaches done at once, on the calling thread and before reveal_items returns, so
  // the callback must not assume the main thread.
  if (!on_main_thread()) return done(fail("the desktop can only be used on the main thread"));
  state_->backend->reveal_items(std::move(folder), std::move(items), std::move(done));
}

Result<std::vector<Monitor>> App::monitors() const {
  if (!on_main_thread()) return fail("the desktop can only be used on the main thread");
  return state_->backend->monitors();
}

Result<Position> App::cursor_position() const {
  if (!on_main_thread()) return fail("the desktop can only be used on the main thread");
  return state_->backend->cursor_position();
}

bool App::tray_host_present() const { return state_->backend->tray_host_present(); }
bool App::session_bus_present() const { return state_->backend->session_bus_present(); }
bool App::window_positions_known() const { return state_->backend->window_positions_known(); }

void App::hand_over_activation_token(std::string token) const {
  if (token.empty()) return;
  // The weak pointer keeps a token still in the queue from holding the application alive; if it
  // has gone by then, the token is dropped.
  state_->backend->post([weak = std::weak_ptr<detail::AppState>(state_), token = std::move(token)]() mutable {
    if (auto state = weak.lock()) state->backend->hand_over_activation_token(std::move(token));
  });
}

Result<int> App::run() {
  state_->backend->set_program_name(state_->context.identifier);
  state_->backend->set_display_name(state_->context.product_name);
  // Filled in by the start function through a reference. That works because this frame stays in
  // place for as long as the backend's run has not returned.
  std::optional<support::Error> setup_error;
  App self = *this;
  auto ran = state_->backend->run([self, &setup_error]() mutable {
    // The windows made at start are shown once the setup has given them what it adds (the
    // application menu): a window first seen without its menu bar would then grow by it.
    std::vector<NewWindow> made;
    for (const WindowConfig& w : self.context().windows) {
      if (!w.create_at_start) continue;
      // make_window takes its configuration by value, so the context's own entry is copied and
      // stays whole.
      auto r = self.make_window(w);
      if (!r) {
        setup_error = support::Error{"failed to create window `" + w.label + "`: " + r.error().text};
        // The loop is ended directly, not through App::exit, so this path sets neither the exiting
        // flag nor an exit code; run reports setup_error in their place.
        self.state_->backend->quit();
        return;
      }
      made.push_back(std::move(*r));
    }
    if (self.state_->setup) {
      if (auto r = self.state_->setup(self); !r) {
        setup_error = support::Error{"setup failed: " + r.error().text};
        self.state_->backend->quit();
        return;
      }
    }
    // The setup may itself have called exit. Showing the windows after that would make them flash
    // up in an application that is already ending.
    if (self.state_->exiting()) return;
    for (const NewWindow& w : made) self.present(w);
  });
  // A loop that could not start is reported first, then a failed start inside it; only when
  // neither happened does the exit code count.
  SUPPORT_TRY(ran);
  if (setup_error) return std::unexpected(*setup_error);
  std::lock_guard lock(state_->exit.mutex);
  return state_->exit.code;
}

}  // namespace fw
