#include "framework/core/app.hpp"

#include <algorithm>

#include "framework/core/app_state.hpp"
#include "framework/core/bridge.hpp"
#include "framework/facilities/facilities.hpp"
#include "support/url/url.hpp"

namespace fw {

using support::fail;

// --- App ---------------------------------------------------------------------------------------

const Context& App::context() const { return state_->context; }

std::optional<Window> App::get_window(std::string_view label) const {
  std::lock_guard lock(state_->mutex);
  if (std::ranges::find(state_->windows, label) == state_->windows.end()) return std::nullopt;
  return Window(*this, std::string(label));
}

std::vector<std::string> App::window_labels() const {
  std::lock_guard lock(state_->mutex);
  return state_->windows;
}

Result<Window> App::create_window(WindowConfig config) {
  if (!on_main_thread()) return fail("windows can only be created on the main thread");
  {
    std::lock_guard lock(state_->mutex);
    if (std::ranges::find(state_->windows, config.label) != state_->windows.end())
      return fail("a window with label `" + config.label + "` already exists");
  }
  // An absolute address is used as it is; anything else is resolved against the front end.
  auto absolute = support::url::parse(config.url);
  if (!absolute) absolute = support::url::parse(config.url, state_->context.frontend_url);
  if (!absolute) return fail(absolute.error().text);

  WindowSpec spec;
  spec.url = absolute->href();
  spec.init_scripts.emplace_back(bridge::page_script());
  for (const auto& p : state_->plugins)
    for (auto& s : p->init_scripts()) spec.init_scripts.push_back(std::move(s));
  spec.bridge_script = bridge::private_script(state_->call_key);
  spec.icon = state_->context.default_window_icon;
  spec.config = std::move(config);
  const std::string label = spec.config.label;

  if (auto r = state_->backend->create_window(spec); !r) return std::unexpected(r.error());
  {
    std::lock_guard lock(state_->mutex);
    state_->windows.push_back(label);
  }
  Window window(*this, label);
  for (const auto& p : state_->plugins) p->window_created(window);
  return window;
}

void App::exit(int code) const {
  if (!on_main_thread()) {
    App self = *this;
    state_->backend->post([self, code] { self.exit(code); });
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    if (state_->exiting) return;
    state_->exiting = true;
    state_->exit_code = code;
  }
  App self = *this;
  for (const auto& p : state_->plugins) p->exit(self);
  state_->backend->quit();
}

void App::run_on_main(std::function<void()> fn) const { state_->backend->post(std::move(fn)); }

void App::run_after(std::chrono::milliseconds delay, std::function<void()> fn) const {
  state_->backend->post_after(delay, std::move(fn));
}

bool App::on_main_thread() const { return state_->backend->on_main_thread(); }

Runtime& App::runtime() const { return *state_->runtime; }

Backend& App::backend() const { return *state_->backend; }

Result<void> App::set_menu(const std::vector<MenuEntry>& menu) {
  if (!on_main_thread()) return fail("menus can only be changed on the main thread");
  return state_->backend->set_app_menu(menu);
}

void App::on_menu_event(MenuHandler handler) { state_->menu_handler = std::move(handler); }

Result<void> App::create_tray(const TrayConfig& config, TrayMenuHandler on_menu, TrayEventHandler on_event) {
  if (!on_main_thread()) return fail("tray icons can only be created on the main thread");
  if (state_->tray_handlers.contains(config.id)) return fail("a tray icon with id `" + config.id + "` already exists");
  if (auto r = state_->backend->create_tray(config); !r) return r;
  state_->tray_handlers[config.id] = {std::move(on_menu), std::move(on_event)};
  return {};
}

Result<void> App::register_hotkey(const HotKey& hotkey) {
  if (!on_main_thread()) return fail("hotkeys can only be registered on the main thread");
  return state_->backend->register_hotkey(hotkey);
}

void App::on_hotkey(HotKeyHandler handler) { state_->hotkey_handler = std::move(handler); }

Plugin* App::plugin(std::string_view name) const {
  for (const auto& p : state_->plugins)
    if (p->name() == name) return p.get();
  return nullptr;
}

Result<int> App::run() {
  std::optional<support::Error> setup_error;
  App self = *this;
  auto ran = state_->backend->run([self, &setup_error]() mutable {
    for (const WindowConfig& w : self.context().windows) {
      if (!w.create_at_start) continue;
      if (auto r = self.create_window(w); !r) {
        setup_error = support::Error{"failed to create window `" + w.label + "`: " + r.error().text};
        self.state_->backend->quit();
        return;
      }
    }
    if (self.state_->setup) {
      if (auto r = self.state_->setup(self); !r) {
        setup_error = support::Error{"setup failed: " + r.error().text};
        self.state_->backend->quit();
      }
    }
  });
  if (!ran) return std::unexpected(ran.error());
  if (setup_error) return std::unexpected(*setup_error);
  std::lock_guard lock(state_->mutex);
  return state_->exit_code;
}

// --- Window ------------------------------------------------------------------------------------

template <class F>
auto Window::call(F&& f) -> decltype(f(std::declval<Backend&>())) {
  if (!app_.on_main_thread()) return fail("window `" + label_ + "` can only be used on the main thread");
  if (!app_.get_window(label_)) return fail("window `" + label_ + "` not found");
  return f(app_.backend());
}

Result<void> Window::show() { return call([&](Backend& b) { return b.show(label_); }); }
Result<void> Window::hide() { return call([&](Backend& b) { return b.hide(label_); }); }
Result<void> Window::minimize() { return call([&](Backend& b) { return b.minimize(label_); }); }
Result<void> Window::unminimize() { return call([&](Backend& b) { return b.unminimize(label_); }); }
Result<void> Window::maximize() { return call([&](Backend& b) { return b.maximize(label_); }); }
Result<void> Window::unmaximize() { return call([&](Backend& b) { return b.unmaximize(label_); }); }
Result<void> Window::set_focus() { return call([&](Backend& b) { return b.set_focus(label_); }); }
Result<void> Window::close() { return call([&](Backend& b) { return b.close(label_); }); }
Result<void> Window::set_fullscreen(bool on) { return call([&](Backend& b) { return b.set_fullscreen(label_, on); }); }
Result<void> Window::set_decorations(bool on) { return call([&](Backend& b) { return b.set_decorations(label_, on); }); }
Result<void> Window::set_position(Position p) { return call([&](Backend& b) { return b.set_position(label_, p); }); }
Result<void> Window::set_size(Size s) { return call([&](Backend& b) { return b.set_size(label_, s); }); }
Result<void> Window::set_title(std::string_view t) { return call([&](Backend& b) { return b.set_title(label_, t); }); }
Result<WindowInfo> Window::info() { return call([&](Backend& b) { return b.info(label_); }); }
Result<void> Window::navigate(std::string_view url) { return call([&](Backend& b) { return b.navigate(label_, url); }); }
Result<void> Window::eval(std::string_view script) { return call([&](Backend& b) { return b.eval(label_, script); }); }
Result<void> Window::set_zoom(double factor) { return call([&](Backend& b) { return b.set_zoom(label_, factor); }); }
Result<std::string> Window::url() { return call([&](Backend& b) { return b.url(label_); }); }
Result<bool> Window::devtools_open() { return call([&](Backend& b) { return b.devtools_open(label_); }); }
Result<void> Window::set_devtools_open(bool open) {
  return call([&](Backend& b) { return b.set_devtools_open(label_, open); });
}

// --- AppState: events from the backend -----------------------------------------------------------

namespace detail {

void AppState::window_event(const std::string& label, const WindowEvent& event) {
  App app = handle();
  Window window(app, label);
  for (const auto& p : plugins) p->window_event(window, event);
  if (event.kind != WindowEvent::Kind::destroyed) return;
  bool last = false;
  {
    std::lock_guard lock(mutex);
    std::erase(windows, label);
    last = windows.empty() && !exiting;
  }
  // The application ends once its last window has gone.
  if (last) app.exit(0);
}

void AppState::page_message(PageMessage message) { dispatch(*this, std::move(message)); }

void AppState::menu_event(const std::string& id) {
  App app = handle();
  if (menu_handler) menu_handler(app, id);
}

void AppState::tray_menu_event(const std::string& tray, const std::string& id) {
  App app = handle();
  if (auto it = tray_handlers.find(tray); it != tray_handlers.end() && it->second.first) it->second.first(app, id);
}

void AppState::tray_event(const std::string& tray, const TrayEvent& event) {
  App app = handle();
  if (auto it = tray_handlers.find(tray); it != tray_handlers.end() && it->second.second) it->second.second(app, event);
}

void AppState::hotkey_event(std::uint32_t id, HotKeyState state) {
  App app = handle();
  if (hotkey_handler) hotkey_handler(app, id, state);
}

void AppState::exit_requested(int code) { handle().exit(code); }

}  // namespace detail

// --- Builder -----------------------------------------------------------------------------------

Builder::Builder(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {
  // The framework's own facilities come first.
  plugins_.push_back(facilities::make_webview());
  plugins_.push_back(facilities::make_app_info());
  plugins_.push_back(facilities::make_event());
  plugins_.push_back(facilities::make_window());
  plugins_.push_back(facilities::make_path());
  plugins_.push_back(facilities::make_resources());
  plugins_.push_back(facilities::make_channel_buffer());
}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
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
  state->plugins = std::move(plugins_);
  state->invoke_handler = std::move(invoke_handler_);
  state->setup = std::move(setup_);
  state->runtime = std::make_unique<Runtime>(2);
  state->call_key = bridge::new_call_key();
  state->backend->attach(*state);
  App app = state->handle();
  for (const auto& p : state->plugins)
    if (auto r = p->start(app); !r) return std::unexpected(r.error());
  return app;
}

}  // namespace fw
