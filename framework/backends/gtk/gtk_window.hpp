// One top-level window of the GTK backend.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/backends/gtk/gtk_handles.hpp"
#include "framework/backends/gtk/gtk_menu.hpp"
#include "framework/backends/gtk/gtk_context_menu.hpp"
#include "framework/backends/gtk/gtk_webview.hpp"
#include "framework/core/backend.hpp"
#include "support/common/lifetime.hpp"

namespace fw::gtk {

// The label a framework window carries on its GtkWindow ("" for other windows).
void set_window_label(GtkWindow* window, const std::string& label);
std::string window_label(GtkWindow* window);

class NativeWindow;

// What the windows of one backend share: the application menu every window without a menu of its
// own shows, and the windows alive (for a new application menu). Main thread only.
struct WindowSet {
  BackendHost* host = nullptr;
  // The engine every web view runs on, made with the first window.
  std::function<Engine&()> engine;
  std::vector<MenuEntry> app_menu;
  std::vector<NativeWindow*> windows;  // in creation order; each window adds and removes itself
  // Makes the popup a page of window (or popup) `opener` opens, its view related to `related`;
  // the new view, or nullptr when refused.
  std::function<GtkWidget*(const std::string& opener, WebKitWebView* related)> open_popup;
};

// A GtkWindow holding a vertical box with the window's web view (and a menu bar above it). It reports
// to the host directly, by its label; the core owns it.
//
// Pixels: the framework's Position and Size are physical pixels, GDK's are logical ones (physical
// divided by scale()). Each stored field holds one of them and says which in its name; values are
// converted where they cross to GDK or to the framework.
class NativeWindow final : public BackendWindow {
 public:
  static Result<std::unique_ptr<NativeWindow>> create(const WindowSpec& spec, std::thread::id main, WindowSet& set);
  // A popup: a plain window (no menu bar) around a view related to `related`, without the bridge.
  // It is shown when its page is ready (at the size and place the page's window features ask for),
  // takes its title from its page, and goes when the page calls window.close().
  static Result<std::unique_ptr<NativeWindow>> create_popup(std::string label, WebKitWebView* related,
                                                            std::thread::id main, WindowSet& set);
  // Destroys the GTK window unless GTK has done so already; no event is reported.
  ~NativeWindow() override;
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  const std::string& label() const { return label_; }
  // Whether the window shows a menu bar of its own rather than the application menu.
  bool has_own_menu() const { return own_menu_.has_value(); }
  bool is_popup() const { return is_popup_; }
  GtkWindow* gtk_window() const { return window_.get(); }
  GtkWidget* webview_widget() const { return webview_->widget(); }
  // Replaces the window's menu bar (none: no bar); the web view keeps its size.
  void install_menu(std::unique_ptr<MenuBar> bar);

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<void> set_focus() override;
  Result<void> set_fullscreen(bool on) override;
  Result<void> set_decorations(bool on) override;
  Result<void> set_position(Position outer) override;  // physical pixels
  Result<void> set_size(Size inner) override;          // physical pixels, the web view's size
  Result<void> set_title(std::string_view title) override;
  Result<WindowInfo> info() override;

  Result<void> navigate(std::string_view url) override;
  Result<void> reload(bool bypass_cache) override;
  Result<void> eval(std::string_view script) override;
  Result<void> set_zoom(double factor) override;
  Result<std::string> url() override;
  Result<bool> devtools_open() override;
  Result<void> set_devtools_open(bool open) override;
  Result<void> show_error_page(std::string_view html, std::string_view failing_uri) override;
  Result<void> ask(const Question& question, std::function<void(bool)> answered) override;

  Result<void> set_menu(const std::optional<std::vector<MenuEntry>>& menu) override;
  Result<void> popup_menu(const std::vector<MenuEntry>& menu, std::optional<Position> position) override;

 private:
  NativeWindow(std::string label, WindowSet& set);
  Result<void> build(const WindowSpec& spec, std::thread::id main);
  Result<void> build_popup(WebKitWebView* related, std::thread::id main);
  // The GtkWindow holding a box with the web view (hidden); what both kinds then connect to it.
  GtkWindow* make_window();
  void connect_window();
  // The configured minimum and maximum inner sizes, with what sits above the web view added.
  void apply_size_hints();
  // Physical pixels per logical pixel.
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
  static void on_ready_to_show(WebKitWebView* view, gpointer self);
  static void on_page_close(WebKitWebView* view, gpointer self);
  static void on_title(WebKitWebView* view, GParamSpec* spec, gpointer self);

  std::string label_;
  WindowSet& set_;
  BackendHost& host_;
  bool destroyed_ = false;
  bool is_popup_ = false;
  // Gone while a handler of ours waits on the host: the host may let this window go meanwhile.
  support::Lifetime lifetime_;  // callbacks that may outlast the window watch it
  bool resizable_ = true, maximizable_ = true, minimizable_ = true, always_on_top_ = false;
  GdkWindowState state_ = GdkWindowState(0);
  // Geometry as last configured or placed, physical pixels: a hidden window reports a stale position.
  std::optional<Position> last_outer_physical_;
  std::optional<Position> last_inner_physical_;
  std::optional<Size> last_size_physical_;
  // The configured smallest and largest inner sizes, logical pixels.
  std::optional<double> min_width_logical_, min_height_logical_, max_width_logical_, max_height_logical_;
  // The web view's size last asked for, logical pixels, and whether the window was ever shown:
  // until then GTK knows no size of the window's own.
  struct LogicalSize {
    int width = 0, height = 0;
  };
  std::optional<LogicalSize> requested_logical_;
  bool ever_shown_ = false;

  glib::Object<GtkWindow> window_;
  GtkBox* box_ = nullptr;  // owned by window_; slot 0 is left for a menu bar
  std::unique_ptr<WebView> webview_;
  std::unique_ptr<MenuBar> menu_;  // in slot 0 of box_ when present
  std::optional<std::vector<MenuEntry>> own_menu_;  // a bar of its own instead of the application menu
  std::unique_ptr<ContextMenu> context_menu_;      // the last context menu shown over it
  glib::SignalConnection delete_signal_, destroy_signal_, configure_signal_, focus_in_signal_, focus_out_signal_,
      state_signal_;
  glib::SignalConnection ready_signal_, close_signal_, title_signal_;  // a popup's, on its web view
};

}  // namespace fw::gtk
