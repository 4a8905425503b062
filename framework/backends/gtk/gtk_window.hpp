// One top-level window: a GtkWindow holding a vertical box with the window's web view.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "framework/backends/gtk/gtk_handles.hpp"
#include "framework/backends/gtk/gtk_menu.hpp"
#include "framework/backends/gtk/gtk_webview.hpp"
#include "framework/core/backend.hpp"

namespace fw::gtk {

// The X time of a user action handled outside GDK's own event delivery (a global shortcut's key
// press), while it is handled: windows presented meanwhile use it. Main thread only.
class UserActionTime {
 public:
  explicit UserActionTime(guint32 time);
  ~UserActionTime();
  UserActionTime(const UserActionTime&) = delete;
  UserActionTime& operator=(const UserActionTime&) = delete;
  // GDK_CURRENT_TIME when no such action is being handled.
  static guint32 current();

 private:
  guint32 previous_;
};

// The xdg-activation token the desktop handed over with the user action being answered (a tray
// host's, a notification server's, the shortcut portal's): the next window brought forward on
// Wayland presents it, so the compositor lets the focus change. Main thread only.
void hand_over_activation_token(std::string token);

// Whether GDK runs on an X11 display (false on Wayland and before GTK has opened a display).
bool on_x11();

// The label a framework window carries on its GtkWindow ("" for other windows).
void set_window_label(GtkWindow* window, const std::string& label);
std::string window_label(GtkWindow* window);

// What a window reports to the backend that owns it. Each call may end up destroying the window
// that made it, so a window touches nothing of its own after calling.
class WindowOwner {
 public:
  // The title bar's close button: returns whether GTK should go on and destroy the window.
  virtual bool close_button(const std::string& label) = 0;
  // GTK destroyed the window (after the close button, or from outside the backend).
  virtual void destroyed(const std::string& label) = 0;
  virtual void event(const std::string& label, const WindowEvent& event) = 0;
  virtual void page_message(const std::string& label, std::string body, ReplyFn reply) = 0;
  virtual void load_failed(const std::string& /*label*/, const LoadFailure& /*failure*/) {}

 protected:
  ~WindowOwner() = default;
};

class NativeWindow {
 public:
  // Makes the window's menu bar from its GTK window and web view.
  using MenuFactory = std::function<Result<std::unique_ptr<MenuBar>>(GtkWindow* window, GtkWidget* webview)>;

  // `menu`, when given, makes the menu bar the window starts with.
  static Result<std::unique_ptr<NativeWindow>> create(const WindowSpec& spec, std::thread::id main,
                                                      WindowOwner& owner, const MenuFactory& menu = {});
  // Destroys the GTK window unless GTK has done so already; no event is reported.
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  const std::string& label() const { return label_; }
  WebView& webview() { return *webview_; }
  GtkWindow* gtk_window() const { return window_.get(); }
  // Replaces the window's menu bar (none: no bar); the web view keeps its size.
  void set_menu(std::unique_ptr<MenuBar> bar);
  // GTK is destroying the window itself: the destructor must not do it again.
  void mark_destroyed() { destroyed_ = true; }

  void show();
  void hide();
  void minimize();
  void unminimize();
  void maximize();
  void unmaximize();
  void focus();
  void set_fullscreen(bool on);
  void set_decorations(bool on);
  void set_position(Position outer);  // physical pixels
  void set_size(Size inner);          // physical pixels, the web view's size
  void set_title(std::string_view title);
  WindowInfo info() const;

 private:
  NativeWindow(std::string label, WindowOwner& owner) : label_(std::move(label)), owner_(owner) {}
  Result<void> build(const WindowSpec& spec, std::thread::id main, const MenuFactory& menu);
  // The configured minimum and maximum inner sizes, with what sits above the web view added.
  void apply_size_hints();
  int scale() const;
  // Height (logical pixels) of what the box holds above the web view, e.g. a menu bar.
  int chrome_height() const;
  // The frame's position and size (logical pixels) while the window is on screen.
  std::optional<GdkRectangle> frame() const;

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean on_focus_in(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  static gboolean on_focus_out(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  static gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);

  std::string label_;
  WindowOwner& owner_;
  bool destroyed_ = false;
  bool resizable_ = true, maximizable_ = true, minimizable_ = true, always_on_top_ = false;
  GdkWindowState state_ = GdkWindowState(0);
  // Geometry as last configured (logical pixels): a hidden window reports a stale position.
  std::optional<Position> last_outer_;
  std::optional<Position> last_inner_;
  std::optional<Size> last_size_;
  std::optional<double> min_width_, min_height_, max_width_, max_height_;  // inner, logical pixels

  glib::Object<GtkWindow> window_;
  GtkBox* box_ = nullptr;  // owned by window_; slot 0 is left for a menu bar
  std::unique_ptr<WebView> webview_;
  std::unique_ptr<MenuBar> menu_;  // in slot 0 of box_ when present
  glib::SignalConnection delete_signal_, destroy_signal_, configure_signal_, focus_in_signal_, focus_out_signal_,
      state_signal_;
};

}  // namespace fw::gtk
