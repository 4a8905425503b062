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
#include <vector>

#include "framework/core/backend.hpp"
#include "framework/core/context.hpp"
#include "framework/core/types.hpp"
#include "support/common/result.hpp"

namespace fw {

namespace detail {
struct AppState;
}
class Plugin;
class Runtime;
class Window;

class App {
 public:
  explicit App(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

  const Context& context() const;

  // Windows, found afresh by label.
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  Result<Window> create_window(WindowConfig config);

  // Orderly exit: plugins get their exit hook (in registration order), then the loop ends and
  // run() returns `code`. Any thread.
  void exit(int code) const;

  void run_on_main(std::function<void()> fn) const;
  void run_after(std::chrono::milliseconds delay, std::function<void()> fn) const;
  bool on_main_thread() const;
  Runtime& runtime() const;

  // A registered plugin by facility name (nullptr when none); typed access for the program.
  Plugin* plugin(std::string_view name) const;
  template <class P>
  P* plugin_as(std::string_view name) const {
    return dynamic_cast<P*>(plugin(name));
  }

  // The application-wide menu and the handler of its custom items (main thread).
  using MenuHandler = std::function<void(App&, const std::string& id)>;
  Result<void> set_menu(const std::vector<MenuEntry>& menu);
  void on_menu_event(MenuHandler handler);

  // A tray icon with handlers for its menu items and its icon events (main thread).
  using TrayMenuHandler = std::function<void(App&, const std::string& id)>;
  using TrayEventHandler = std::function<void(App&, const TrayEvent& event)>;
  Result<void> create_tray(const TrayConfig& config, TrayMenuHandler on_menu, TrayEventHandler on_event);

  // System-wide key combinations; one handler receives the events of all of them.
  using HotKeyHandler = std::function<void(App&, std::uint32_t id, HotKeyState state)>;
  Result<void> register_hotkey(const HotKey& hotkey);
  void on_hotkey(HotKeyHandler handler);

  // Gives the main thread to the event loop; returns the exit status, or why the loop could not
  // start or the setup failed.
  support::Result<int> run();

  Backend& backend() const;

 private:
  std::shared_ptr<detail::AppState> state_;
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
  Result<void> close();
  Result<void> set_fullscreen(bool on);
  Result<void> set_decorations(bool on);
  Result<void> set_position(Position outer);
  Result<void> set_size(Size inner);
  Result<void> set_title(std::string_view title);
  Result<WindowInfo> info();

  Result<void> navigate(std::string_view url);
  Result<void> eval(std::string_view script);
  Result<void> set_zoom(double factor);
  Result<std::string> url();
  Result<bool> devtools_open();
  Result<void> set_devtools_open(bool open);

 private:
  template <class F>
  auto call(F&& f) -> decltype(f(std::declval<Backend&>()));

  App app_;
  std::string label_;
};

}  // namespace fw
