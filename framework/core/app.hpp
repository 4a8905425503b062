// App: the cheap, copyable, thread-safe handle to a running application; Window: a handle to one
// of its windows by label. Window operations run on the main thread; called elsewhere they fail
// with a description instead of touching the platform.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "framework/core/backend.hpp"
#include "framework/core/context.hpp"
#include "framework/core/types.hpp"
#include <nlohmann/json.hpp>
#include "support/common/result.hpp"

namespace fw {

class App;

namespace detail {
struct AppState;
struct TimerState;
AppState& state_of(const App& app);
}
class Channel;
class Plugin;
class ResourceTable;
class Runtime;
class Window;

// A pending call of App::run_after, or a timer from App::timer that restart() starts. Copies share
// it. Cancelling or restarting a timer that has already fired is allowed: restart() arms it again.
// A restart or cancel takes the backend's earlier wait back, so a timer restarted many times keeps
// one wait pending. A default-constructed timer does nothing. Any thread.
class Timer {
 public:
  Timer() = default;
  explicit Timer(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
  void cancel() const;
  // Starts the wait again, with the same delay or a new one.
  void restart() const;
  void restart(std::chrono::milliseconds delay) const;
  bool pending() const;

 private:
  std::shared_ptr<detail::TimerState> state_;
};

// The end of one listener's listening: end() removes it (at most once; copies share it).
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> end) : end_(std::make_shared<std::function<void()>>(std::move(end))) {}
  void end() const;

 private:
  std::shared_ptr<std::function<void()>> end_;
};

// The one text for a window label that names no window.
support::Error window_not_found(std::string_view label);

class App {
 public:
  explicit App(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

  const Context& context() const;

  // Windows, found afresh by label. create_window (main thread) creates the window hidden, lets
  // every plugin's window_ready hook place it, then shows it unless a hook decided otherwise (the
  // windows made at start: once the setup has returned, so they are first seen with its menu bar).
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  Result<Window> create_window(WindowConfig config);

  // Orderly exit: plugins get their exit hook (in registration order, windows still there), then
  // the loop ends and run() returns `code`. Any thread.
  void exit(int code) const;
  // Runs the plugins' save hooks now and waits for them: for an exit that does not go through the
  // loop, such as ending the process to install an update. Nothing is closed, and the exit hooks
  // still run at the real exit: when the installation fails the program goes on, and what it does
  // next is saved again. From a thread other than the main one it waits at most `limit`; false
  // when they did not finish in time or the loop is not running.
  bool prepare_exit(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  void run_on_main(std::function<void()> fn) const;
  // Runs fn on the main thread after `delay`, unless the timer is cancelled first.
  Timer run_after(std::chrono::milliseconds delay, std::function<void()> fn) const;
  // A timer for fn that waits for nothing yet: restart(delay) starts it.
  Timer timer(std::function<void()> fn) const;
  bool on_main_thread() const;
  Runtime& runtime() const;

  // The names of the registered plugins, in registration order (the order of their hooks: the
  // saves at exit, the scripts added to every page).
  std::vector<std::string> plugin_names() const;

  // The registered plugin of type P, or nullptr.
  template <class P>
  P* plugin() const {
    return static_cast<P*>(plugin_of(typeid(P)));
  }

  // Events to pages (see framework/core/events.hpp); any thread.
  void emit(std::string_view event, const nlohmann::json& payload) const;
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) const;
  // A page's listener of `event` (target: nullopt for every emission, or a window label), and its
  // end (only the window that registered a listener may remove it); any thread.
  std::uint32_t listen(std::string event, std::optional<std::string> target, Channel channel) const;
  void unlisten(std::string_view event, std::uint32_t id, std::string_view window) const;
  // The resource table of window `label` (created on first use); any thread.
  std::shared_ptr<ResourceTable> resources(std::string_view label) const;

  // The application-wide menu and the listeners of its custom items (main thread).
  using MenuHandler = std::function<void(App&, const std::string& id)>;
  Result<void> set_menu(const std::vector<MenuEntry>& menu);
  Subscription on_menu_event(MenuHandler handler);
  // A menu a page built as the application menu, in place of the application's own one; nullopt:
  // the application's own one again.
  Result<void> show_page_menu(const std::optional<std::vector<MenuEntry>>& menu);
  // Window `label`'s own menu bar; nullopt: the application menu again.
  Result<void> set_window_menu(std::string_view label, const std::optional<std::vector<MenuEntry>>& menu);
  // `menu` as a context menu over window `label`, at the pointer or at `position` (logical pixels
  // from the top-left corner of its web view).
  Result<void> popup_menu(std::string_view label, const std::vector<MenuEntry>& menu,
                          std::optional<Position> position);
  // Receives the choices of menu items pages built (ids beginning with page_item_prefix), instead
  // of the menu listeners; one handler (the menu plugin's).
  void set_page_menu_handler(MenuHandler handler);

  // A tray icon with handlers for its menu items and its icon events (main thread).
  using TrayMenuHandler = std::function<void(App&, const std::string& id)>;
  using TrayEventHandler = std::function<void(App&, const TrayEvent& event)>;
  Result<void> create_tray(const TrayConfig& config, TrayMenuHandler on_menu, TrayEventHandler on_event);
  // Changes a tray icon made by create_tray (found by config.id), or takes it away with its handlers.
  Result<void> update_tray(const TrayConfig& config);
  Result<void> remove_tray(std::string_view id);
  bool has_tray(std::string_view id) const;

  // System-wide key combinations; every listener receives the events of all of them.
  using HotKeyHandler = std::function<void(App&, std::uint32_t id, HotKeyState state)>;
  Result<void> register_hotkey(const HotKey& hotkey);
  Subscription on_hotkey(HotKeyHandler handler);
  // A registered combination the desktop refused later (registration answered asynchronously).
  using HotKeyFailedHandler = std::function<void(App&, std::uint32_t id, const std::string& text)>;
  Subscription on_hotkey_failed(HotKeyFailedHandler handler);

  // Window events of every window, after the plugins have seen them (main thread).
  using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;
  Subscription on_window_event(WindowEventHandler handler);

  // Top-level pages that could not be loaded (see BackendHost::load_failed), after the plugins'
  // window events; and the desktop's network coming or going (main thread).
  using LoadFailedHandler = std::function<void(Window&, const LoadFailure&)>;
  Subscription on_load_failed(LoadFailedHandler handler);
  // What the windows' web engines do (see EngineEvent), after the core has done its part (a page
  // whose web process went has its event listeners forgotten); a request no listener answers gets
  // its safe answer (main thread).
  using EngineEventHandler = std::function<void(Window&, const EngineEvent&)>;
  Subscription on_engine_event(EngineEventHandler handler);
  using NetworkHandler = std::function<void(App&, bool available)>;
  Subscription on_network_changed(NetworkHandler handler);
  bool network_available() const;
  // Ends a download the engine reported (see DownloadStarted); main thread.
  void cancel_download(std::uint64_t id) const;

  // The desktop (main thread): open an address with its default handler, show files in the file
  // manager (asynchronously: `done` gets the outcome), the displays, the pointer.
  Result<void> open_uri(std::string_view uri) const;
  void reveal_items(std::string folder, std::vector<std::string> items,
                    std::function<void(Result<void>)> done) const;
  Result<std::vector<Monitor>> monitors() const;
  Result<Position> cursor_position() const;
  bool tray_host_present() const;
  bool session_bus_present() const;
  bool window_positions_known() const;
  // Any thread: an activation token the desktop handed over with a user action, for the next
  // window brought forward (Backend::hand_over_activation_token).
  void hand_over_activation_token(std::string token) const;

  // Gives the main thread to the event loop; returns the exit status, or why the loop could not
  // start or the setup failed.
  support::Result<int> run();

 private:
  // A window made and placed by the plugins' window_ready hooks, not yet shown.
  struct NewWindow {
    std::string label;
    bool show = false;
    bool focus = false;
  };
  Result<NewWindow> make_window(WindowConfig config);
  void present(const NewWindow& made) const;

  friend class Window;
  friend class WeakApp;
  friend detail::AppState& detail::state_of(const App& app);
  Plugin* plugin_of(const std::type_info& type) const;
  std::shared_ptr<detail::AppState> state_;
};

// A handle that does not keep the application alive, for what the application itself owns (a
// plugin's timers, change sinks, resources): an App kept there would never let it go. Any thread.
class WeakApp {
 public:
  WeakApp() = default;
  explicit WeakApp(const App& app) : state_(app.state_) {}
  // The application, or nullopt once it has gone.
  std::optional<App> lock() const {
    if (auto s = state_.lock()) return App(std::move(s));
    return std::nullopt;
  }

 private:
  std::weak_ptr<detail::AppState> state_;
};

class Window {
 public:
  Window(App app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}

  const std::string& label() const { return label_; }
  App& app() { return app_; }

  Result<void> show();
  Result<void> hide();
  Result<void> minimize();
  Result<void> unminimize();
  Result<void> maximize();
  Result<void> unmaximize();
  Result<void> set_focus();
  // Like the title bar's close button: close_requested, then the window goes.
  Result<void> close();
  // The window goes without being asked to close (its destroyed event is still delivered).
  Result<void> destroy();
  Result<void> set_fullscreen(bool on);
  Result<void> set_decorations(bool on);
  Result<void> set_position(Position outer);
  Result<void> set_size(Size inner);
  Result<void> set_title(std::string_view title);
  Result<WindowInfo> info();

  Result<void> navigate(std::string_view url);
  // The page again, through the engine (see BackendWindow::reload).
  Result<void> reload(bool bypass_cache = false);
  // A yes-or-no question in a small dialog over the window (see BackendWindow::ask); when it cannot
  // be asked, `answered` is not called.
  Result<void> ask(const Question& question, std::function<void(bool)> answered);
  Result<void> eval(std::string_view script);
  Result<void> set_zoom(double factor);
  Result<std::string> url();
  Result<bool> devtools_open();
  Result<void> set_devtools_open(bool open);
  // A built-in page in place of `failing_uri` (see Backend::show_error_page): the window keeps
  // that address, the page gets no bridge.
  Result<void> show_error_page(std::string_view html, std::string_view failing_uri);

 private:
  template <class F>
  auto call(F&& f) -> decltype(f(std::declval<BackendWindow&>()));

  App app_;
  std::string label_;
};

}  // namespace fw
