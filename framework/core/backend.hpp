// The seam between the framework core and a windowing platform. A backend does only the
// platform work; argument checks, the main-thread rule, the window registry and event routing
// live in the core (App, Window). Every call except post()/post_after() is made on the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/engine_event.hpp"
#include "framework/core/hotkey.hpp"
#include "framework/core/load_failure.hpp"
#include "framework/core/menu.hpp"
#include "framework/core/reply.hpp"
#include "framework/core/tray.hpp"
#include "framework/core/types.hpp"
#include "support/common/result.hpp"

namespace fw {

using support::Result;

// A bridge call as the bridge's private half sent it, and the calling window (each window has one
// web view, known by the window's label). The body is one JSON object: the page half's members
// {"id", "cmd", "args", "doc"} ("doc" the calling document's id), then the private half's
// {"key", "top", "url", "origin"}: the call key, whether the calling frame is the top-level one,
// its address and its security origin ("null" for a sandboxed frame), read in a script world the
// page cannot reach. Where the page wrote a member of the same name, the later one counts.
struct PageMessage {
  std::string window;
  std::string body;
  ReplyFn reply;  // answer at most once; may be called from any thread; a no-op once the web view is gone
};

// What the core gives a backend to create one window with its web view.
struct WindowSpec {
  WindowConfig config;                    // as configured (sizes in logical pixels)
  std::string url;                        // absolute address of the first page
  std::vector<std::string> init_scripts;  // page world, every page, top frame and sub-frames, before the page's own scripts
  std::string bridge_script;              // the bridge's private half: private script world, every frame
  Image icon;                             // may be empty
};

// Everything the read-only window queries need, in one snapshot.
struct WindowInfo {
  std::string title;
  Position inner_position, outer_position;  // physical pixels
  Size inner_size, outer_size;              // physical pixels
  double scale_factor = 1.0;
  bool visible = false, minimized = false, maximized = false, fullscreen = false, focused = false;
  bool decorated = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool always_on_top = false, enabled = true;
};

// One display, in physical pixels.
struct Monitor {
  std::string name;
  Position position;
  Size size;
  Position work_position;  // the part not taken by panels and docks
  Size work_size;
  double scale_factor = 1.0;
  bool primary = false;
};

class BackendWindow;

// Calls from a backend into the core; made on the main thread.
class BackendHost {
 public:
  virtual void window_event(const std::string& label, const WindowEvent& event) = 0;
  virtual void page_message(PageMessage message) = 0;
  virtual void menu_event(const std::string& id) = 0;                            // a custom item of the app menu
  virtual void tray_menu_event(const std::string& tray, const std::string& id) = 0;
  virtual void tray_event(const std::string& tray, const TrayEvent& event) = 0;
  virtual void hotkey_event(std::uint32_t id, HotKeyState state) = 0;
  // A combination register_hotkey accepted could not be bound after all (a desktop that binds it
  // later, asynchronously, refused it); `text` says why.
  virtual void hotkey_failed(std::uint32_t /*id*/, const std::string& /*text*/) {}
  virtual void exit_requested(int code) = 0;                                     // the standard Quit item
  virtual void hide_requested(const std::string& label) = 0;                     // the standard Hide item
  // The top-level page of window `label` could not be loaded (cancelled loads are not reported).
  // The web view shows nothing of its own meanwhile: the previous page, or what the core puts there.
  virtual void load_failed(const std::string& /*label*/, const LoadFailure& /*failure*/) {}
  // What the web engine of window `label` did (see EngineEvent); requests unanswered by the core
  // get their safe answer.
  virtual void engine_event(const std::string& /*label*/, EngineEvent /*event*/) {}
  // The desktop's network became available or went away (see Desktop::network_available).
  virtual void network_changed(bool /*available*/) {}
  // A page of window (or popup) `opener` opens a window of its own (window.open, a form with
  // target "_blank"): the core names it, `make` builds its native window under that name, and the
  // core keeps it as a popup of `opener`: no bridge, never a window of the access tables, closed
  // with its opener. Its events come back through window_event under its name like a window's;
  // close_requested and destroyed are all the core acts on. nullptr: refused (window.open gives null).
  using MakePopup = std::function<std::unique_ptr<BackendWindow>(const std::string& label)>;
  virtual BackendWindow* popup_opened(const std::string& /*opener*/, const MakePopup& /*make*/) { return nullptr; }

 protected:
  ~BackendHost() = default;
};

// The desktop part of a backend: calls that belong to no window. The core wraps them with the
// main-thread rule (App::open_uri, …). Queries a backend may lack answer "not supported by this
// backend".
class Desktop {
 public:
  virtual ~Desktop() = default;

  // Open `uri` with the system's default handler for it. The error is the platform's neutral text.
  virtual Result<void> open_uri(std::string_view uri) = 0;
  // Show `folder` in the file manager with `items` (absolute paths inside it) selected; `done` gets
  // the outcome later, on the main thread (never a blocking call).
  virtual void reveal_items(std::string folder, std::vector<std::string> items,
                            std::function<void(Result<void>)> done) {
    (void)folder, (void)items;
    done(support::fail("not supported by this backend"));
  }
  // The displays, the primary one flagged.
  virtual Result<std::vector<Monitor>> monitors() { return support::fail("not supported by this backend"); }
  // The mouse pointer, physical pixels in desktop coordinates.
  virtual Result<Position> cursor_position() { return support::fail("not supported by this backend"); }
  // Whether a notification-area host is there to show tray icons (on Linux: a StatusNotifierItem
  // watcher on the session bus). Without one a hidden window could not be brought back by the tray.
  virtual bool tray_host_present() { return true; }
  // Whether the desktop's session bus can be reached (containers and `sudo` often have none); the
  // tray icon and desktop notifications travel on it.
  virtual bool session_bus_present() { return true; }
  // Whether window positions are real: a Wayland client can neither place its windows nor learn
  // where they are.
  virtual bool window_positions_known() { return true; }
  // Whether a hotkey register_hotkey accepted is in force now (one the desktop binds
  // asynchronously is not until the desktop has bound it).
  virtual bool hotkeys_bound() { return true; }
  // A token the desktop handed over with a user action (xdg-activation): the next window brought
  // forward presents it, so the compositor lets the focus change.
  virtual void hand_over_activation_token(std::string /*token*/) {}
  // Whether the desktop has a network that can reach the outside (on Linux: GNetworkMonitor);
  // changes come back through BackendHost::network_changed.
  virtual bool network_available() { return true; }
  // Ends download `id` (see DownloadStarted): it reports DownloadFailed, cancelled. Unknown ids,
  // and downloads that have ended, are left alone.
  virtual void cancel_download(std::uint64_t /*id*/) {}
};

// One window with its web view, as a backend made it; the core holds it in its window registry.
// Destroying it destroys the native window without reporting anything. The window reports what
// happens to it through BackendHost by its label: close_requested when the user asks to close it,
// destroyed when the desktop destroyed it (the core then lets this object go).
class BackendWindow {
 public:
  virtual ~BackendWindow() = default;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> set_fullscreen(bool on) = 0;
  virtual Result<void> set_decorations(bool on) = 0;
  virtual Result<void> set_position(Position outer) = 0;  // physical pixels
  virtual Result<void> set_size(Size inner) = 0;          // physical pixels
  virtual Result<void> set_title(std::string_view title) = 0;
  virtual Result<WindowInfo> info() = 0;

  // The window's web view.
  virtual Result<void> navigate(std::string_view url) = 0;
  // Loads the page again through the engine (never a script of the page: a page whose web process
  // has gone has none), from the network when `bypass_cache`. A page whose web process stopped
  // answering has that process ended first, so a reload always brings the page back.
  virtual Result<void> reload(bool bypass_cache) {
    (void)bypass_cache;
    return support::fail("not supported by this backend");
  }
  virtual Result<void> eval(std::string_view script) = 0;
  virtual Result<void> set_zoom(double factor) = 0;
  virtual Result<std::string> url() = 0;
  virtual Result<bool> devtools_open() = 0;
  virtual Result<void> set_devtools_open(bool open) = 0;
  // Shows `html` (a built-in page) in place of the page at `failing_uri` that could not be loaded:
  // the window's address stays `failing_uri`, so a reload tries it again. The built-in page gets
  // no page bridge: a call from it is answered with the error text "the built-in page has no
  // bridge" and reaches no command. A later navigation replaces it like any page.
  virtual Result<void> show_error_page(std::string_view html, std::string_view failing_uri) {
    (void)html, (void)failing_uri;
    return support::fail("not supported by this backend");
  }

  // `question` in a small dialog over the window; returns at once. `answered` gets true for the
  // accept button, false for the refuse button, Esc, the dialog's close button or the window
  // going; exactly once, on the main thread.
  virtual Result<void> ask(const Question& question, std::function<void(bool)> answered) {
    (void)question, (void)answered;
    return support::fail("not supported by this backend");
  }

  // The window's own menu bar in place of the application menu; nullopt: the application menu again.
  virtual Result<void> set_menu(const std::optional<std::vector<MenuEntry>>& menu) {
    (void)menu;
    return support::fail("not supported by this backend");
  }
  // `menu` as a context menu: at the pointer, or at `position` (logical pixels from the top-left
  // corner of the web view). Choices come back through BackendHost::menu_event, like the
  // application menu's.
  virtual Result<void> popup_menu(const std::vector<MenuEntry>& menu, std::optional<Position> position) {
    (void)menu, (void)position;
    return support::fail("not supported by this backend");
  }
};

class Backend : public Desktop {
 public:

  // Loop. run() is called once on the main thread; it calls `ready` once the loop is running and
  // returns when quit() has been called.
  virtual void attach(BackendHost& host) = 0;
  // The name docks and task switchers group the windows by (the application's identifier); called
  // once, before run().
  virtual void set_program_name(std::string_view /*name*/) {}
  // The name people know the program by (the desktop's lists of shortcuts show it).
  virtual void set_display_name(std::string_view /*name*/) {}
  virtual Result<void> run(std::function<void()> ready) = 0;
  virtual void quit() = 0;
  virtual void post(std::function<void()> fn) = 0;  // any thread: run fn on the main thread
  // Any thread: run fn on the main thread once `delay` has passed. Calling the returned function
  // (any thread, while the backend lives) takes the wait back unless fn has run.
  virtual std::function<void()> post_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  // Makes the window and its web view, hidden: the core shows it once the plugins have placed it.
  // The core keeps what it returns in its window registry for as long as the window lives.
  virtual Result<std::unique_ptr<BackendWindow>> create_window(const WindowSpec& spec) = 0;

  // The application-wide menu: the menu bar of every window, now and later (a list of submenus).
  // Accelerators work in every window, also while its web view has the keyboard focus.
  virtual Result<void> set_app_menu(const std::vector<MenuEntry>& menu) = 0;
  // A notification-area icon, shown at once.
  virtual Result<void> create_tray(const TrayConfig& config) = 0;
  // Changes a tray icon made by create_tray (found by config.id) to `config`; takes one away.
  virtual Result<void> update_tray(const TrayConfig& config) {
    (void)config;
    return support::fail("not supported by this backend");
  }
  virtual Result<void> remove_tray(std::string_view id) {
    (void)id;
    return support::fail("not supported by this backend");
  }
  // A system-wide key combination; its events come back through BackendHost::hotkey_event.
  virtual Result<void> register_hotkey(const HotKey& hotkey) = 0;
};

}  // namespace fw
