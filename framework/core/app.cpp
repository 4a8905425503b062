#include "framework/core/app.hpp"

#include <algorithm>
#include <future>
#include <set>

#include "framework/core/app_state.hpp"
#include "framework/core/bridge.hpp"
#include "support/url/url.hpp"

namespace fw {

using support::fail;

// --- Timer and Subscription --------------------------------------------------------------------

namespace detail {

struct TimerState : std::enable_shared_from_this<TimerState> {
  std::weak_ptr<AppState> app;
  std::mutex mutex;
  std::chrono::milliseconds delay{0};
  std::function<void()> fn;
  std::uint64_t generation = 0;  // the wait that may fire; every restart or cancel starts a new one
  bool armed = false;
  std::function<void()> take_back;  // takes the backend's pending wait back

  void arm() {
    auto state = app.lock();
    if (!state) return;
    std::uint64_t mine = 0;
    std::chrono::milliseconds wait{0};
    std::function<void()> earlier;
    {
      std::lock_guard lock(mutex);
      mine = ++generation;
      armed = true;
      wait = delay;
      earlier = std::exchange(take_back, nullptr);
    }
    if (earlier) earlier();
    auto cancel = state->backend->post_after(wait, [self = shared_from_this(), mine] { self->fire(mine); });
    {
      std::lock_guard lock(mutex);
      // Unless a restart or cancel on another thread came in between: this wait is already stale.
      if (generation == mine) cancel = std::exchange(take_back, std::move(cancel));
    }
    if (cancel) cancel();
  }

  void disarm() {
    std::function<void()> earlier;
    {
      std::lock_guard lock(mutex);
      armed = false;
      ++generation;
      earlier = std::exchange(take_back, nullptr);
    }
    // The backend lives as long as the application; once that has gone there is nothing to take back.
    if (auto state = app.lock(); state && earlier) earlier();
  }

  void fire(std::uint64_t which) {
    std::function<void()> run;
    std::function<void()> spent;  // released outside the lock
    {
      std::lock_guard lock(mutex);
      if (!armed || which != generation) return;
      armed = false;
      run = fn;
      spent = std::exchange(take_back, nullptr);
    }
    if (run) run();
  }
};

AppState& state_of(const App& app) { return *app.state_; }

}  // namespace detail

void Timer::cancel() const {
  if (state_) state_->disarm();
}

void Timer::restart() const {
  if (state_) state_->arm();
}

void Timer::restart(std::chrono::milliseconds delay) const {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->delay = delay;
  }
  state_->arm();
}

bool Timer::pending() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->armed;
}

void Subscription::end() const {
  if (!end_ || !*end_) return;
  auto fn = std::move(*end_);
  *end_ = nullptr;
  fn();
}

// --- App ---------------------------------------------------------------------------------------

namespace {

// Adds `handler` to one of the listener lists and returns the subscription that removes it again.
template <class Handler>
Subscription subscribe(const std::shared_ptr<detail::AppState>& state,
                       detail::Listeners<Handler> detail::EventListeners::*list, Handler handler) {
  const std::uint64_t id = (state->listeners.*list).add(std::move(handler));
  std::weak_ptr<detail::AppState> weak = state;
  return Subscription([weak, list, id] {
    auto s = weak.lock();
    if (!s) return;
    auto remove = [s, list, id] { (s->listeners.*list).remove(id); };
    if (s->backend->on_main_thread()) remove();
    else s->backend->post(remove);
  });
}

}  // namespace

const Context& App::context() const { return state_->context; }

std::optional<Window> App::get_window(std::string_view label) const {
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
  if (BackendWindow* w = state_->windows.native(made.label)) {
    (void)w->show();
    if (made.focus) (void)w->set_focus();
  }
}

Result<App::NewWindow> App::make_window(WindowConfig config) {
  if (!on_main_thread()) return fail("windows can only be created on the main thread");
  if (state_->windows.contains(config.label)) return fail("a window with label `" + config.label + "` already exists");
  // An absolute address is used as it is; anything else is resolved against the front end.
  auto absolute = support::url::parse(config.url);
  if (!absolute) absolute = support::url::parse(config.url, state_->context.frontend_url);
  if (!absolute) return fail(absolute.error().text);

  WindowSpec spec;
  spec.url = absolute->href();
  spec.init_scripts.emplace_back(bridge::page_script());
  for (const auto& p : state_->plugins)
    for (auto& s : p.plugin->init_scripts()) spec.init_scripts.push_back(std::move(s));
  spec.bridge_script = bridge::private_script(state_->call_key);
  spec.icon = state_->context.default_window_icon;
  spec.config = std::move(config);
  const std::string label = spec.config.label;
  const bool focus = spec.config.focus && spec.config.focusable;
  bool show = spec.config.visible;

  SUPPORT_TRY_ASSIGN(auto native, state_->backend->create_window(spec));
  state_->windows.add(label, std::move(native));
  Window window(*this, label);
  for (const auto& p : state_->plugins) p.plugin->window_ready(window, show);
  return NewWindow{label, show, focus};
}

void App::exit(int code) const {
  if (!on_main_thread()) {
    App self = *this;
    state_->backend->post([self, code] { self.exit(code); });
    return;
  }
  {
    std::lock_guard lock(state_->exit.mutex);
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
    if (!kept) kept = new std::shared_ptr<detail::AppState>(state_);
  }
  state_->backend->quit();
}

bool App::prepare_exit(std::chrono::milliseconds limit) const {
  if (on_main_thread()) {
    state_->run_save_hooks();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::weak_ptr<detail::AppState> weak = state_;
  state_->backend->post([weak, done] {
    if (auto s = weak.lock()) s->run_save_hooks();
    done->set_value();
  });
  return finished.wait_for(limit) == std::future_status::ready;
}

void App::run_on_main(std::function<void()> fn) const { state_->backend->post(std::move(fn)); }

Timer App::run_after(std::chrono::milliseconds delay, std::function<void()> fn) const {
  auto t = std::make_shared<detail::TimerState>();
  t->app = state_;
  t->delay = delay;
  t->fn = std::move(fn);
  t->arm();
  return Timer(std::move(t));
}

Timer App::timer(std::function<void()> fn) const {
  auto t = std::make_shared<detail::TimerState>();
  t->app = state_;
  t->fn = std::move(fn);
  return Timer(std::move(t));
}

bool App::on_main_thread() const { return state_->backend->on_main_thread(); }

Runtime& App::runtime() const { return *state_->runtime; }

std::vector<std::string> App::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& p : state_->plugins) names.emplace_back(p.plugin->name());
  return names;
}

Plugin* App::plugin_of(const std::type_info& type) const {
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
  state_->menus.app_menu = menu;
  return {};
}

Result<void> App::show_page_menu(const std::optional<std::vector<MenuEntry>>& menu) {
  if (!on_main_thread()) return fail("menus can only be changed on the main thread");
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

void App::set_page_menu_handler(MenuHandler handler) { state_->menus.page_items = std::move(handler); }

Subscription App::on_menu_event(MenuHandler handler) {
  return subscribe(state_, &detail::EventListeners::menu, std::move(handler));
}

Result<void> App::create_tray(const TrayConfig& config, TrayMenuHandler on_menu, TrayEventHandler on_event) {
  if (!on_main_thread()) return fail("tray icons can only be created on the main thread");
  if (state_->trays.contains(config.id)) return fail("a tray icon with id `" + config.id + "` already exists");
  if (auto r = state_->backend->create_tray(config); !r) return r;
  state_->trays.add(config.id, std::move(on_menu), std::move(on_event));
  return {};
}

Result<void> App::update_tray(const TrayConfig& config) {
  if (!on_main_thread()) return fail("tray icons can only be changed on the main thread");
  if (!state_->trays.contains(config.id)) return fail("no tray icon with id `" + config.id + "`");
  return state_->backend->update_tray(config);
}

Result<void> App::remove_tray(std::string_view id) {
  if (!on_main_thread()) return fail("tray icons can only be removed on the main thread");
  if (!state_->trays.contains(id)) return fail("no tray icon with id `" + std::string(id) + "`");
  if (auto r = state_->backend->remove_tray(id); !r) return r;
  state_->trays.remove(id);
  return {};
}

bool App::has_tray(std::string_view id) const { return state_->trays.contains(id); }

Result<void> App::register_hotkey(const HotKey& hotkey) {
  if (!on_main_thread()) return fail("hotkeys can only be registered on the main thread");
  if (auto r = state_->backend->register_hotkey(hotkey); !r) return r;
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
  if (on_main_thread()) state_->backend->cancel_download(id);
}

Result<void> App::open_uri(std::string_view uri) const {
  if (!on_main_thread()) return fail("the desktop can only be used on the main thread");
  return state_->backend->open_uri(uri);
}

void App::reveal_items(std::string folder, std::vector<std::string> items,
                       std::function<void(Result<void>)> done) const {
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
  state_->backend->post([weak = std::weak_ptr<detail::AppState>(state_), token = std::move(token)]() mutable {
    if (auto state = weak.lock()) state->backend->hand_over_activation_token(std::move(token));
  });
}

Result<int> App::run() {
  state_->backend->set_program_name(state_->context.identifier);
  state_->backend->set_display_name(state_->context.product_name);
  std::optional<support::Error> setup_error;
  App self = *this;
  auto ran = state_->backend->run([self, &setup_error]() mutable {
    // The windows made at start are shown once the setup has given them what it adds (the
    // application menu): a window first seen without its menu bar would then grow by it.
    std::vector<NewWindow> made;
    for (const WindowConfig& w : self.context().windows) {
      if (!w.create_at_start) continue;
      auto r = self.make_window(w);
      if (!r) {
        setup_error = support::Error{"failed to create window `" + w.label + "`: " + r.error().text};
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
    {
      std::lock_guard lock(self.state_->exit.mutex);
      if (self.state_->exit.exiting) return;
    }
    for (const NewWindow& w : made) self.present(w);
  });
  SUPPORT_TRY(ran);
  if (setup_error) return std::unexpected(*setup_error);
  std::lock_guard lock(state_->exit.mutex);
  return state_->exit.code;
}

// --- Window ------------------------------------------------------------------------------------

template <class F>
auto Window::call(F&& f) -> decltype(f(std::declval<BackendWindow&>())) {
  if (!app_.on_main_thread()) return fail("window `" + label_ + "` can only be used on the main thread");
  BackendWindow* native = app_.state_->windows.native(label_);
  if (!native) return std::unexpected(window_not_found(label_));
  return f(*native);
}

Result<void> Window::show() { return call([&](BackendWindow& w) { return w.show(); }); }
Result<void> Window::hide() { return call([&](BackendWindow& w) { return w.hide(); }); }
Result<void> Window::minimize() { return call([&](BackendWindow& w) { return w.minimize(); }); }
Result<void> Window::unminimize() { return call([&](BackendWindow& w) { return w.unminimize(); }); }
Result<void> Window::maximize() { return call([&](BackendWindow& w) { return w.maximize(); }); }
Result<void> Window::unmaximize() { return call([&](BackendWindow& w) { return w.unmaximize(); }); }
Result<void> Window::set_focus() { return call([&](BackendWindow& w) { return w.set_focus(); }); }
Result<void> Window::set_fullscreen(bool on) { return call([&](BackendWindow& w) { return w.set_fullscreen(on); }); }
Result<void> Window::set_decorations(bool on) { return call([&](BackendWindow& w) { return w.set_decorations(on); }); }
Result<void> Window::set_position(Position p) { return call([&](BackendWindow& w) { return w.set_position(p); }); }
Result<void> Window::set_size(Size s) { return call([&](BackendWindow& w) { return w.set_size(s); }); }
Result<void> Window::set_title(std::string_view t) { return call([&](BackendWindow& w) { return w.set_title(t); }); }
Result<WindowInfo> Window::info() { return call([&](BackendWindow& w) { return w.info(); }); }
Result<void> Window::navigate(std::string_view url) { return call([&](BackendWindow& w) { return w.navigate(url); }); }
Result<void> Window::reload(bool bypass_cache) {
  return call([&](BackendWindow& w) { return w.reload(bypass_cache); });
}
Result<void> Window::ask(const Question& question, std::function<void(bool)> answered) {
  return call([&](BackendWindow& w) { return w.ask(question, std::move(answered)); });
}
Result<void> Window::eval(std::string_view script) { return call([&](BackendWindow& w) { return w.eval(script); }); }
Result<void> Window::set_zoom(double factor) { return call([&](BackendWindow& w) { return w.set_zoom(factor); }); }
Result<std::string> Window::url() { return call([&](BackendWindow& w) { return w.url(); }); }
Result<bool> Window::devtools_open() { return call([&](BackendWindow& w) { return w.devtools_open(); }); }
Result<void> Window::set_devtools_open(bool open) {
  return call([&](BackendWindow& w) { return w.set_devtools_open(open); });
}
Result<void> Window::show_error_page(std::string_view html, std::string_view failing_uri) {
  return call([&](BackendWindow& w) { return w.show_error_page(html, failing_uri); });
}

// Like the title bar's close button: close_requested, then the window goes.
Result<void> Window::close() {
  return call([&](BackendWindow&) -> Result<void> {
    auto& state = *app_.state_;
    const std::string label = label_;  // this handle may be a plugin's, gone with the window
    state.window_event(label, WindowEvent{WindowEvent::Kind::close_requested});
    state.destroy_window(label);
    return {};
  });
}

Result<void> Window::destroy() {
  return call([&](BackendWindow&) -> Result<void> {
    app_.state_->destroy_window(std::string(label_));
    return {};
  });
}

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
    bool exiting_now = false;
    {
      std::lock_guard lock(exit.mutex);
      exiting_now = exit.exiting;
    }
    if (windows.size() == 1 && !exiting_now) app.exit(0);
    return;
  }
  if (event.kind != WindowEvent::Kind::destroyed) return;
  close_popups_of(label);
  std::shared_ptr<ResourceTable> resources = windows.remove(label);
  events.drop_window(label);
  channel_buffer.drop_window(label);
  if (resources) resources->close_all();
  // The application ends once its last window has gone.
  bool exiting_now = false;
  {
    std::lock_guard lock(exit.mutex);
    exiting_now = exit.exiting;
  }
  if (windows.size() == 0 && !exiting_now) app.exit(0);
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

BackendWindow* AppState::popup_opened(const std::string& opener, const MakePopup& make) {
  if (!windows.contains(opener) && !windows.is_popup(opener)) return nullptr;
  {
    std::lock_guard lock(exit.mutex);
    if (exit.exiting) return nullptr;
  }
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

// --- Builder -----------------------------------------------------------------------------------

Builder::Builder(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  const Plugin& p = *plugin;
  const std::type_index type(typeid(p));
  plugins_.emplace_back(std::move(plugin), type);
  return *this;
}
Builder& Builder::commands(CommandTable table) {
  for (Command& c : table) commands_.push_back(std::move(c));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Result<App> Builder::build(Context context) && {
  auto state = std::make_shared<detail::AppState>();
  state->backend = std::move(backend_);
  state->context = std::move(context);
  // The command index: "plugin:<facility>|<command>" for the facilities' tables (the first facility
  // of a name answers for it), the bare name for the application's own.
  std::set<std::string, std::less<>> facility_names;
  for (auto& [plugin, type] : plugins_) {
    const std::string name(plugin->name());
    if (facility_names.insert(name).second)
      for (Command& c : plugin->commands())
        state->commands.insert_or_assign(std::string(bridge::plugin_prefix) + name + "|" + c.name, std::move(c));
    state->plugins.push_back(detail::PluginEntry{std::move(plugin), type});
  }
  for (Command& c : commands_)
    if (!c.name.starts_with(bridge::plugin_prefix)) state->commands.insert_or_assign(c.name, std::move(c));
  state->setup = std::move(setup_);
  state->runtime = std::make_unique<Runtime>(2);
  state->call_key = bridge::new_call_key();
  state->backend->attach(*state);
  App app = state->handle();
  for (const auto& p : state->plugins)
    SUPPORT_TRY(p.plugin->start(app));
  return app;
}

}  // namespace fw
