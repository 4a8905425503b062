/*
 * Wraps one GTK toplevel whose vertical box holds a web view with an optional menu bar above it.
 * Construction has two stages: the constructor enters the window in the shared WindowSet, then
 * build or build_popup makes the view, the widgets and the signal connections, in that order. The
 * framework speaks physical pixels and means the web view when it says size, while GTK speaks
 * logical pixels and means the whole window, so sizes pass through the scale and chrome_height().
 * GTK signals become host events addressed by label. A host handler may delete the window while it
 * runs, so callbacks copy what they need and consult lifetime_ or destroyed_ before touching it
 * again.
 */
#include "framework/backends/gtk/gtk_window.hpp"

#include "framework/backends/gtk/gtk_desktop.hpp"
#include "framework/backends/gtk/gtk_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace fw::gtk {
namespace {

// A logical length (the configuration's are doubles) in GDK's whole logical pixels.
int logical(double v) { return static_cast<int>(std::lround(v)); }

// Logical pixels of GDK to the physical pixels of the framework, and back.
std::int32_t to_physical(int v, int scale) { return static_cast<std::int32_t>(v) * scale; }
// The clamp comes before the unsigned conversion because callers subtract the chrome height: a
// window 20 high with 30 of chrome gives -10, which must become 0 and not a huge unsigned number.
std::uint32_t to_physical_size(int v, int scale) { return static_cast<std::uint32_t>(std::max(v, 0) * scale); }
// Divides first and rounds after, so odd physical values do not survive a round trip at scale 2:
// 301 becomes 150.5, then 151, which converts back to 302.
int from_physical(double v, int scale) { return logical(v / scale); }

// Expects tightly packed rows of four bytes per pixel, so a 16 by 16 icon must hold exactly 1024
// bytes. The check matters because GdkPixbuf is told the dimensions and row length below and would
// otherwise read past a shorter buffer.
Result<glib::Object<GdkPixbuf>> make_pixbuf(const Image& image) {
  // Widening the width first makes the whole product size_t arithmetic instead of overflowing in a
  // narrower type.
  const std::size_t expected = std::size_t{image.width} * image.height * 4;
  if (image.rgba.size() != expected)
    return support::fail("window icon: expected " + std::to_string(expected) + " bytes of RGBA, got " +
                         std::to_string(image.rgba.size()));
  // g_bytes_new copies the pixels, and the pixbuf takes its own reference to that copy, so neither
  // the Image nor this handle has to outlive the function.
  const glib::Unique<GBytes> bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
  auto pixbuf = glib::Object<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4)));
  if (!pixbuf) return support::fail("window icon: cannot make an image of it");
  return pixbuf;
}

constexpr const char* label_key = "fw-window-label";

}  // namespace

// The label travels with the GtkWindow itself, so code holding just the GTK pointer can find it.
// The window owns the duplicated string, and GLib frees it when the label is replaced or the
// window is finalized.
void set_window_label(GtkWindow* window, const std::string& label) {
  g_object_set_data_full(G_OBJECT(window), label_key, g_strdup(label.c_str()), g_free);
}

// A window that was never labelled gives an empty string, since g_object_get_data returns null for
// an unset key.
std::string window_label(GtkWindow* window) {
  const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), label_key));
  return label ? label : "";
}

// The set stores a raw pointer that the destructor erases again, so the set must outlive the
// window. set.host is dereferenced here and must already be filled in. Registration precedes
// building: a window still under construction is in the list too.
NativeWindow::NativeWindow(std::string label, WindowSet& set) : label_(std::move(label)), set_(set), host_(*set.host) {
  set_.windows.push_back(this);
}

// If build fails, self goes out of scope and the destructor undoes whatever was made so far,
// including the entry in the set; members not reached yet are still empty there.
Result<std::unique_ptr<NativeWindow>> NativeWindow::create(const WindowSpec& spec, std::thread::id main,
                                                           WindowSet& set) {
  std::unique_ptr<NativeWindow> self(new NativeWindow(spec.config.label, set));
  SUPPORT_TRY(self->build(spec, main));
  return self;
}

// The order of steps counts: the view must exist before make_window packs it, the menu bar must be
// in the box before chrome_height() is used for sizes, and the callbacks must be in place before
// the first load starts.
Result<void> NativeWindow::build(const WindowSpec& spec, std::thread::id main) {
  const WindowConfig& config = spec.config;
  // The icon is converted first, so malformed pixels fail the build before a web view or GTK
  // window is made.
  glib::Object<GdkPixbuf> icon;
  if (!spec.icon.empty()) {
    auto pixbuf = make_pixbuf(spec.icon);
    SUPPORT_TRY(pixbuf);
    icon = std::move(*pixbuf);
  }

  // The callbacks below capture the host pointer and a copy of the label rather than this, so they
  // do not depend on the NativeWindow still being there when they run. The host has to outlive the
  // view.
  BackendHost* host = &host_;
  const std::string label = label_;
  auto view = WebView::create(
      spec, set_.engine(), main, [host, label](std::string body, ReplyFn reply) { host->page_message({label, std::move(body), std::move(reply)}); },
      [host, label](std::string uri) {
        host->window_event(label, WindowEvent{WindowEvent::Kind::page_loaded, {}, {}, std::move(uri)});
      });
  SUPPORT_TRY(view);
  webview_ = std::move(*view);
  webview_->on_failed([host, label](LoadFailure failure) { host->load_failed(label, failure); });
  webview_->on_engine([host, label](EngineEvent event) { host->engine_event(label, std::move(event)); });

  GtkWindow* w = make_window();
  // The menu bar takes its slot before the sizes below count it in.
  if (!set_.app_menu.empty()) {
    auto bar = MenuBar::build(set_.app_menu, w, webview_->widget(), host_);
    SUPPORT_TRY(bar);
    menu_ = std::move(*bar);
    menu_->install(box_, nullptr, /*grow_window=*/false);
  }

  gtk_window_set_title(w, config.title.c_str());
  // Kept for later use: set_size needs resizable_, and info() answers from the other three.
  resizable_ = config.resizable;
  maximizable_ = config.maximizable;
  minimizable_ = config.minimizable;
  always_on_top_ = config.always_on_top;

  // The configured size is the web view's; the window adds whatever sits above it.
  const int width = logical(config.width), height = logical(config.height);
  // With a configured 800 by 600 and a menu bar 30 high, the window's default size becomes 800 by
  // 630. requested_logical_ keeps the plain 800 by 600, so install_menu can redo the sum for a
  // different bar.
  gtk_window_set_default_size(w, width, height + chrome_height());
  requested_logical_ = LogicalSize{width, height};
  // A window that cannot be resized takes its content's requested size instead of the default one.
  if (!config.resizable) gtk_widget_set_size_request(webview_->widget(), width, height);
  gtk_window_set_resizable(w, config.resizable);

  min_width_logical_ = config.min_width;
  min_height_logical_ = config.min_height;
  max_width_logical_ = config.max_width;
  max_height_logical_ = config.max_height;
  apply_size_hints();

  // Both coordinates are needed for a placement; with one alone, the window is centred if the
  // configuration asks for that, or else left to the window manager.
  if (config.x && config.y) {
    gtk_window_move(w, logical(*config.x), logical(*config.y));
    // Reported until the window is first configured.
    const int s = scale();
    last_outer_physical_ = Position{to_physical(logical(*config.x), s), to_physical(logical(*config.y), s)};
  } else if (config.center) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  }
  // The window is not mapped yet. GTK remembers these requests and applies them when it is, so a
  // window configured as maximized or fullscreen comes up that way.
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_deletable(w, config.closable);
  gtk_window_set_keep_above(w, config.always_on_top);
  gtk_window_set_keep_below(w, config.always_on_bottom);
  if (config.visible_on_all_workspaces) gtk_window_stick(w);
  gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
  gtk_window_set_accept_focus(w, config.focusable);
  if (icon) gtk_window_set_icon(w, icon.get());
  if (config.maximized) gtk_window_maximize(w);
  if (config.fullscreen) gtk_window_fullscreen(w);
  gtk_widget_grab_focus(webview_->widget());
  // Must come before the load: it also installs the handler for windows opened by the page,
  // without which the view refuses them.
  connect_window();

  // Not shown here: the core shows the window once its plugins have placed it.
  webview_->load(spec.url);
  return {};
}

// Needs webview_ to be set. GTK keeps its own reference to a toplevel, and window_ holds another,
// so the pointer stays valid after gtk_widget_destroy. The box and the view are marked visible
// here while the toplevel is not, which leaves show() with just the toplevel to show.
GtkWindow* NativeWindow::make_window() {
  window_ = glib::Object<GtkWindow>::ref_sink(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  set_window_label(window_.get(), label_);
  GtkWindow* w = window_.get();
  box_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(box_));
  gtk_box_pack_start(box_, webview_->widget(), TRUE, TRUE, 0);
  gtk_widget_show(webview_->widget());
  gtk_widget_show(GTK_WIDGET(box_));
  return w;
}

// Used for app windows and popups alike. The handlers receive this as a raw pointer, so the
// destructor cuts the connections before it takes the window apart.
void NativeWindow::connect_window() {
  GtkWindow* w = window_.get();
  delete_signal_ = glib::SignalConnection(w, "delete-event", G_CALLBACK(&NativeWindow::on_delete), this);
  destroy_signal_ = glib::SignalConnection(w, "destroy", G_CALLBACK(&NativeWindow::on_destroy), this);
  configure_signal_ = glib::SignalConnection(w, "configure-event", G_CALLBACK(&NativeWindow::on_configure), this);
  focus_in_signal_ = glib::SignalConnection(w, "focus-in-event", G_CALLBACK(&NativeWindow::on_focus_in), this);
  focus_out_signal_ = glib::SignalConnection(w, "focus-out-event", G_CALLBACK(&NativeWindow::on_focus_out), this);
  state_signal_ = glib::SignalConnection(w, "window-state-event", G_CALLBACK(&NativeWindow::on_state), this);
  const std::string label = label_;
  // The capture refers to the WindowSet, not to this window. With no open_popup set, the null
  // result makes the page's window.open fail.
  webview_->on_create([&set = set_, label](WebKitWebView* related) -> GtkWidget* {
    return set.open_popup ? set.open_popup(label, related) : nullptr;
  });
}

Result<std::unique_ptr<NativeWindow>> NativeWindow::create_popup(std::string label, WebKitWebView* related,
                                                                 std::thread::id main, WindowSet& set) {
  std::unique_ptr<NativeWindow> self(new NativeWindow(std::move(label), set));
  self->is_popup_ = true;
  SUPPORT_TRY(self->build_popup(related, main));
  return self;
}

// Sets up no message, page-loaded or load-failure callback, unlike build; engine events are the
// view callbacks it forwards to the host. It starts no load either, and the window stays hidden
// until WebKit emits ready-to-show.
Result<void> NativeWindow::build_popup(WebKitWebView* related, std::thread::id main) {
  auto view = WebView::create_popup(related, set_.engine(), main);
  SUPPORT_TRY(view);
  webview_ = std::move(*view);
  BackendHost* host = &host_;
  const std::string label = label_;
  webview_->on_engine([host, label](EngineEvent event) { host->engine_event(label, std::move(event)); });

  GtkWindow* w = make_window();
  // Until the page's window features say otherwise.
  gtk_window_set_default_size(w, 800, 600);
  requested_logical_ = LogicalSize{800, 600};
  if (GtkWindow* opener = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(related)))) {
    if (gtk_widget_is_toplevel(GTK_WIDGET(opener))) {
      // Window managers keep a transient window above its opener. The icon list is a fresh list
      // whose pixbufs still belong to the opener, so the list alone is freed.
      gtk_window_set_transient_for(w, opener);
      if (GList* icons = gtk_window_get_icon_list(opener)) {
        gtk_window_set_icon_list(w, icons);
        g_list_free(icons);
      }
    }
  }
  connect_window();
  WebKitWebView* v = webview_->view();
  // These are connected to the view, not the window, so they must be cut before webview_ is
  // released.
  ready_signal_ = glib::SignalConnection(v, "ready-to-show", G_CALLBACK(&NativeWindow::on_ready_to_show), this);
  close_signal_ = glib::SignalConnection(v, "close", G_CALLBACK(&NativeWindow::on_page_close), this);
  title_signal_ = glib::SignalConnection(v, "notify::title", G_CALLBACK(&NativeWindow::on_title), this);
  return {};
}

// Runs when WebKit has gathered the features the page passed to window.open. A width or height of
// 0 means none was given, and the 800 by 600 from build_popup stands. Focus is asked for
// separately because show() maps the window without it.
void NativeWindow::on_ready_to_show(WebKitWebView* view, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  GtkWindow* w = self->window_.get();
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  if (geometry.width > 0 && geometry.height > 0) {
    gtk_window_set_default_size(w, geometry.width, geometry.height);
    gtk_window_resize(w, geometry.width, geometry.height);
    self->requested_logical_ = LogicalSize{geometry.width, geometry.height};
  }
  // A place asked for counts where programs place their windows (X11); 0,0 is "not given".
  if (geometry.x != 0 || geometry.y != 0) gtk_window_move(w, geometry.x, geometry.y);
  (void)self->show();
  (void)self->set_focus();
}

void NativeWindow::on_page_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  // Not within the view's own signal: the window and its view go once the loop turns.
  using Job = std::pair<support::Lifetime::Watch, NativeWindow*>;
  // The job can run after the NativeWindow was deleted, or after its GTK window was destroyed
  // while the object lives on, so both are checked, the watch first. The last argument frees the
  // job even if the idle source is removed without running. Destroying the widget leads to
  // on_destroy, which tells the host.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* job = static_cast<Job*>(p);
        if (job->first.alive() && !job->second->destroyed_) gtk_widget_destroy(GTK_WIDGET(job->second->window_.get()));
        return G_SOURCE_REMOVE;
      },
      new Job(self->lifetime_.watch(), self), [](gpointer p) { delete static_cast<Job*>(p); });
}

void NativeWindow::on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(static_cast<NativeWindow*>(data)->window_.get(), title ? title : "");
}

// Signals are cut before gtk_widget_destroy, so deleting the object does not send the host a
// destroyed event from on_destroy. The menu goes while its window still exists, and our references
// to the view and the window are dropped after the widget tree has been torn down.
NativeWindow::~NativeWindow() {
  std::erase(set_.windows, this);
  ready_signal_.reset();
  close_signal_.reset();
  title_signal_.reset();
  context_menu_.reset();
  delete_signal_.reset();
  destroy_signal_.reset();
  configure_signal_.reset();
  focus_in_signal_.reset();
  focus_out_signal_.reset();
  state_signal_.reset();
  menu_.reset();
  // When GTK destroyed the window first, on_destroy has set destroyed_, and a second destroy is
  // skipped.
  if (window_ && !destroyed_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
  webview_.reset();
  window_.reset();
}

// The configured limits are for the web view, so the chrome is added to the heights: a minimum of
// 400 by 300 under a 30 high bar becomes 400 by 330. If one dimension of a pair is unset, it gets
// 0 as minimum or G_MAXSHORT as maximum. Must be called again whenever the chrome changes.
void NativeWindow::apply_size_hints() {
  GdkGeometry geometry{};
  int hints = 0;
  if (min_width_logical_ || min_height_logical_) {
    geometry.min_width = logical(min_width_logical_.value_or(0));
    geometry.min_height = logical(min_height_logical_.value_or(0)) + chrome_height();
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (max_width_logical_ || max_height_logical_) {
    geometry.max_width = max_width_logical_ ? logical(*max_width_logical_) : G_MAXSHORT;
    geometry.max_height = max_height_logical_ ? logical(*max_height_logical_) + chrome_height() : G_MAXSHORT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(window_.get(), nullptr, &geometry, GdkWindowHints(hints));
}

void NativeWindow::install_menu(std::unique_ptr<MenuBar> bar) {
  // A window on screen grows or shrinks by the bar, so the web view keeps its size. Before its
  // first show a window has no size of its own yet (GTK reports its default size): it is given
  // the web view's size asked for plus what now sits above it.
  if (bar) bar->install(box_, menu_.get(), /*grow_window=*/ever_shown_);
  else if (menu_) menu_->take_out(/*shrink_window=*/ever_shown_);
  // The old bar has to live until here, because install and take_out above still work with it.
  menu_ = std::move(bar);
  // For a requested view of 800 by 600, a new bar 30 high gives a window of 630, and taking the
  // bar away gives 600 again.
  if (!ever_shown_ && requested_logical_)
    gtk_window_resize(window_.get(), std::max(requested_logical_->width, 1),
                      std::max(requested_logical_->height + chrome_height(), 1));
  apply_size_hints();
}

// At least 1, as from_physical divides by it.
int NativeWindow::scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()))); }

// Adds up the natural heights of the visible widgets in the box other than the web view. Preferred
// heights are available before the window has been laid out, which build relies on. A hidden bar
// counts as nothing.
int NativeWindow::chrome_height() const {
  int height = 0;
  const glib::Unique<GList> children(gtk_container_get_children(GTK_CONTAINER(box_)));
  for (GList* c = children.get(); c; c = c->next) {
    auto* child = static_cast<GtkWidget*>(c->data);
    if (child == webview_->widget() || !gtk_widget_get_visible(child)) continue;
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(child, &minimum, &natural);
    height += natural;
  }
  return height;
}

// The rectangle includes the window manager's decorations and is in logical pixels. It is empty
// while the window is unmapped, and callers then fall back on remembered or requested values.
std::optional<GdkRectangle> NativeWindow::frame() const {
  GtkWidget* widget = GTK_WIDGET(window_.get());
  if (!gtk_widget_get_mapped(widget)) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return std::nullopt;
  GdkRectangle rect{};
  gdk_window_get_frame_extents(gdk, &rect);
  return rect;
}

Result<void> NativeWindow::show() {
  // Showing is not focusing: the window is mapped without taking the input focus.
  GtkWindow* w = window_.get();
  // The previous setting is put back after the show, so this affects one mapping and not later
  // ones.
  const gboolean focus_on_map = gtk_window_get_focus_on_map(w);
  gtk_window_set_focus_on_map(w, FALSE);
  // From now on install_menu treats the window's size as real and lets a bar grow or shrink it.
  // Hiding does not reset this.
  ever_shown_ = true;
  gtk_widget_show(GTK_WIDGET(w));
  gtk_window_set_focus_on_map(w, focus_on_map);
  return {};
}

Result<void> NativeWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_.get()));
  return {};
}
// This is a request to the window manager. info() reports the window as minimized once on_state
// has received the resulting change.
Result<void> NativeWindow::minimize() {
  gtk_window_iconify(window_.get());
  return {};
}
Result<void> NativeWindow::unminimize() {
  gtk_window_deiconify(window_.get());
  return {};
}
Result<void> NativeWindow::maximize() {
  gtk_window_maximize(window_.get());
  return {};
}
Result<void> NativeWindow::unmaximize() {
  gtk_window_unmaximize(window_.get());
  return {};
}
Result<void> NativeWindow::set_focus() {
  GtkWindow* w = window_.get();
  // Realizing creates the GdkWindow even for a window not yet shown; the code below needs it to
  // tell the display backends apart.
  gtk_widget_realize(GTK_WIDGET(w));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
#ifdef GDK_WINDOWING_WAYLAND
  if (gdk && GDK_IS_WAYLAND_WINDOW(gdk)) {
    // A compositor moves the focus only for a window activated with a token of a recent user
    // action. The token the desktop handed over is that; without one GDK asks the compositor for a
    // token of this program's own last input.
    if (std::string token = take_activation_token(); !token.empty())
      gdk_wayland_display_set_startup_notification_id(gdk_window_get_display(gdk), token.c_str());
    gtk_window_present_with_time(w, gtk_get_current_event_time());
    return {};
  }
#endif
  // Window managers keep the focus from windows that ask for it without a recent user action
  // (they only flag them as wanting attention). The action's time: the event being handled, else a
  // global shortcut's key press, else (a tray host's D-Bus call, which has none) the X server's now.
  guint32 time = user_action_time();
  if (gdk && GDK_IS_X11_WINDOW(gdk)) {
    // GDK_CURRENT_TIME is zero and stands for no known time, which focus-stealing prevention would
    // not accept as a recent action.
    if (time == GDK_CURRENT_TIME) {
      // The server answers a property change with its time; without the mask that wait would hang.
      gdk_window_set_events(gdk, GdkEventMask(gdk_window_get_events(gdk) | GDK_PROPERTY_CHANGE_MASK));
      time = gdk_x11_get_server_time(gdk);
    }
    // Set before presenting, since the window manager compares this time with that of the active
    // window when it decides about the focus.
    gdk_x11_window_set_user_time(gdk, time);
  }
  gtk_window_present_with_time(w, time);
  return {};
}

Result<void> NativeWindow::set_fullscreen(bool on) {
  if (on) gtk_window_fullscreen(window_.get());
  else gtk_window_unfullscreen(window_.get());
  return {};
}

Result<void> NativeWindow::set_decorations(bool on) {
  gtk_window_set_decorated(window_.get(), on);
  return {};
}

// The position is recorded at once, so info() can report it for an unmapped window, and
// on_configure sends no moved event if the window lands exactly there. At scale 2 an x of 301 is
// placed at logical 151, comes back as 302 and is therefore reported as a move.
Result<void> NativeWindow::set_position(Position outer) {
  const int s = scale();
  gtk_window_move(window_.get(), from_physical(outer.x, s), from_physical(outer.y, s));
  last_outer_physical_ = outer;
  return {};
}

// At scale 2, an inner size of 1600 by 1200 with 30 of chrome becomes a view of 800 by 600 in a
// window of 800 by 630. A fixed-size window follows its content's size request, so that is updated
// too. GTK requires positive sizes, hence the lower bound of 1.
Result<void> NativeWindow::set_size(Size inner) {
  const int s = scale();
  const int width = from_physical(inner.width, s), height = from_physical(inner.height, s);
  requested_logical_ = LogicalSize{width, height};
  if (!resizable_) gtk_widget_set_size_request(webview_->widget(), width, height);
  gtk_window_resize(window_.get(), std::max(width, 1), std::max(height + chrome_height(), 1));
  return {};
}

Result<void> NativeWindow::set_title(std::string_view title) {
  // The copy supplies the terminating null that a string_view does not guarantee.
  gtk_window_set_title(window_.get(), std::string(title).c_str());
  return {};
}

Result<void> NativeWindow::navigate(std::string_view url) {
  webview_->load(url);
  return {};
}

Result<void> NativeWindow::reload(bool bypass_cache) {
  webview_->reload(bypass_cache);
  return {};
}

Result<void> NativeWindow::eval(std::string_view script) {
  webview_->eval(script);
  return {};
}

Result<void> NativeWindow::set_zoom(double factor) {
  webview_->set_zoom(factor);
  return {};
}

Result<std::string> NativeWindow::url() {
  auto u = webview_->uri();
  if (!u) return support::fail("no page has been loaded");
  return *u;
}

Result<bool> NativeWindow::devtools_open() { return webview_->devtools_open(); }

Result<void> NativeWindow::set_devtools_open(bool open) {
  webview_->set_devtools_open(open);
  return {};
}

Result<void> NativeWindow::ask(const Question& question, std::function<void(bool)> answered) {
  ask_question(window_.get(), question, std::move(answered));
  return {};
}

Result<void> NativeWindow::show_error_page(std::string_view html, std::string_view failing_uri) {
  webview_->show_error_page(html, failing_uri);
  return {};
}

Result<void> NativeWindow::set_menu(const std::optional<std::vector<MenuEntry>>& menu) {
  // No value means the application's menu, whereas a given but empty list means no bar at all. The
  // new bar is built before anything changes, so a failure leaves the present bar and own_menu_ as
  // they were.
  const std::vector<MenuEntry>& shown = menu ? *menu : set_.app_menu;
  std::unique_ptr<MenuBar> bar;
  if (!shown.empty()) {
    auto built = MenuBar::build(shown, window_.get(), webview_->widget(), host_);
    SUPPORT_TRY(built);
    bar = std::move(*built);
  }
  own_menu_ = menu;
  install_menu(std::move(bar));
  return {};
}

Result<void> NativeWindow::popup_menu(const std::vector<MenuEntry>& menu, std::optional<Position> position) {
  auto built = build_context_menu(menu, window_.get(), webview_->widget(), host_);
  SUPPORT_TRY(built);
  // Held in a member because the menu stays open after this call returns. Assigning it drops the
  // previous context menu, which happens only once the new one was built.
  context_menu_ = std::make_unique<ContextMenu>(std::move(*built), webview_->widget());
  return context_menu_->show(position);
}

Result<WindowInfo> NativeWindow::info() {
  GtkWindow* w = window_.get();
  const int s = scale();
  WindowInfo i;
  const char* title = gtk_window_get_title(w);
  i.title = title ? title : "";
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  const int chrome = chrome_height();
  // GTK's size covers the window's content including the bar: 800 by 630 at scale 2 with 30 of
  // chrome reports an inner size of 1600 by 1200.
  i.inner_size = {to_physical_size(width, s), to_physical_size(height - chrome, s)};
  if (auto f = frame()) {
    i.outer_position = {to_physical(f->x, s), to_physical(f->y, s)};
    i.outer_size = {to_physical_size(f->width, s), to_physical_size(f->height, s)};
    int x = 0, y = 0;
    // The frame's corner lies outside the decorations, while the GDK origin is the corner of the
    // content; adding the chrome to the latter gives the web view's corner. frame() returned a
    // value, so the GdkWindow exists.
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w)), &x, &y);
    i.inner_position = {to_physical(x, s), to_physical(y + chrome, s)};
  } else {
    // Unmapped, the window has no frame to measure: the last known position is used, else GTK's
    // own notion of it. Without a recorded inner position the outer one stands in, and the outer
    // size leaves out decorations.
    if (last_outer_physical_) {
      i.outer_position = *last_outer_physical_;
    } else {
      int x = 0, y = 0;
      gtk_window_get_position(w, &x, &y);
      i.outer_position = {to_physical(x, s), to_physical(y, s)};
    }
    i.inner_position = last_inner_physical_.value_or(i.outer_position);
    i.outer_size = {to_physical_size(width, s), to_physical_size(height, s)};
  }
  i.scale_factor = s;
  i.visible = gtk_widget_get_visible(GTK_WIDGET(w));
  // Taken from the last window-state-event, because GTK 3 has no getter for the iconified or
  // fullscreen state.
  i.minimized = (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
  i.maximized = gtk_window_is_maximized(w);
  i.fullscreen = (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  i.focused = gtk_window_has_toplevel_focus(w);
  i.decorated = gtk_window_get_decorated(w);
  i.resizable = gtk_window_get_resizable(w);
  i.maximizable = maximizable_;
  i.minimizable = minimizable_;
  i.closable = gtk_window_get_deletable(w);
  i.always_on_top = always_on_top_;
  i.enabled = gtk_widget_get_sensitive(GTK_WIDGET(w));
  return i;
}

// --- signals -----------------------------------------------------------------------------------

gboolean NativeWindow::on_delete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  const support::Lifetime::Watch alive = self->lifetime_.watch();
  // The label is copied because the host may delete this window during the call, and a reference
  // into it would dangle.
  self->host_.window_event(std::string(self->label_), WindowEvent{WindowEvent::Kind::close_requested});
  // Then GTK destroys the window (on_destroy), unless it has gone meanwhile (TRUE stops GTK).
  return alive.alive() ? FALSE : TRUE;
}

void NativeWindow::on_destroy(GtkWidget* /*widget*/, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  // Set before the event goes out: the host may delete the object in response, and the destructor
  // must then know that GTK is already destroying the window. Host and label are taken into locals
  // for the same reason, and self is not used afterwards.
  self->destroyed_ = true;
  BackendHost& host = self->host_;
  const std::string label = self->label_;
  host.window_event(label, WindowEvent{WindowEvent::Kind::destroyed});  // the core lets this window go
}

gboolean NativeWindow::on_configure(GtkWidget* /*widget*/, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  const int s = self->scale();
  // The event gives the content's corner, which serves as outer position only when no frame can be
  // measured.
  Position outer{to_physical(event->x, s), to_physical(event->y, s)};
  if (auto f = self->frame()) outer = {to_physical(f->x, s), to_physical(f->y, s)};
  const int chrome = self->chrome_height();
  const Position inner{to_physical(event->x, s), to_physical(event->y + chrome, s)};
  const Size size{to_physical_size(event->width, s), to_physical_size(event->height - chrome, s)};

  // The remembered values start out empty and an empty optional differs from any value, so the
  // first configure counts as resized, and as moved unless a position was set beforehand. They are
  // updated before the events go out, so a handler that asks info() meets the new state.
  const bool moved = self->last_outer_physical_ != outer;
  const bool resized = self->last_size_physical_ != size;
  self->last_outer_physical_ = outer;
  self->last_inner_physical_ = inner;
  self->last_size_physical_ = size;

  const support::Lifetime::Watch alive = self->lifetime_.watch();
  BackendHost& host = self->host_;
  const std::string label = self->label_;
  if (moved) host.window_event(label, WindowEvent{WindowEvent::Kind::moved, outer});
  // The moved handler may have deleted the window, and then no resized event follows. host and
  // label are locals, so the check itself touches nothing of the window.
  if (resized && alive.alive()) host.window_event(label, WindowEvent{WindowEvent::Kind::resized, {}, size});
  // FALSE lets GTK's own configure handling go on, which lays out the content at the new size.
  return FALSE;
}

gboolean NativeWindow::on_focus_in(GtkWidget* /*widget*/, GdkEventFocus* /*event*/, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  self->host_.window_event(std::string(self->label_), WindowEvent{WindowEvent::Kind::focused});
  return FALSE;
}

gboolean NativeWindow::on_focus_out(GtkWidget* /*widget*/, GdkEventFocus* /*event*/, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  self->host_.window_event(std::string(self->label_), WindowEvent{WindowEvent::Kind::unfocused});
  return FALSE;
}

gboolean NativeWindow::on_state(GtkWidget* /*widget*/, GdkEventWindowState* event, gpointer data) {
  // The event carries the complete set of state flags, not just the changed ones, so it replaces
  // the old value outright.
  static_cast<NativeWindow*>(data)->state_ = event->new_window_state;
  return FALSE;
}

}  // namespace fw::gtk
