/*
 * Shows a GtkMenu at a one-pixel rectangle in the toplevel's coordinates. show() settles that
 * anchor, then either pops the menu up at once or leaves a release handler on the web view to do
 * it. Both routes end in popup(), which reads `rect_` and `window_`, so these are set first.
 */
#include "framework/backends/gtk/gtk_context_menu.hpp"

namespace fw::gtk {

// The view is held weakly, so this object does not keep it alive and show() can tell when it has
// gone.
ContextMenu::ContextMenu(glib::Object<GtkWidget> menu, GtkWidget* webview) : menu_(std::move(menu)) {
  g_weak_ref_init(&webview_, webview);
  gtk_menu_attach_to_widget(GTK_MENU(menu_.get()), webview, nullptr);
}

ContextMenu::~ContextMenu() {
  // Must precede clearing the weak reference, which it uses to find the view; a handler left
  // connected would be called with a dangling `self`.
  stop_waiting();
  // Destroying the menu pops it down, detaches it and frees its items' actions.
  gtk_widget_destroy(menu_.get());
  g_weak_ref_clear(&webview_);
}

support::Result<void> ContextMenu::show(std::optional<Position> at) {
  const auto view = glib::strong<GtkWidget>(&webview_);
  GtkWidget* webview = view.get();
  if (!webview) return support::fail("the window has gone");
  GtkWidget* toplevel = gtk_widget_get_toplevel(webview);
  GdkWindow* window = gtk_widget_get_window(toplevel);
  // gtk_widget_get_toplevel() returns the topmost ancestor even when that is no window, hence the
  // explicit check.
  if (!gtk_widget_is_toplevel(toplevel) || !window || !gtk_widget_get_mapped(webview))
    return support::fail("the window is not on screen");
  int x = 0, y = 0;
  GdkModifierType buttons = GdkModifierType(0);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Read even when `at` is given, because the button state decides whether to wait.
  if (pointer) gdk_window_get_device_position(window, pointer, &x, &y, &buttons);
  if (at) {
    if (!gtk_widget_translate_coordinates(webview, toplevel, at->x, at->y, &x, &y))
      return support::fail("the window is not on screen");
  } else if (!pointer) {
    return support::fail("there is no pointer");
  }
  rect_ = GdkRectangle{x, y, 1, 1};
  window_ = glib::Object<GdkWindow>::ref(window);
  // A repeated show() replaces the earlier wait, so one release opens the menu once.
  stop_waiting();
  if (buttons & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) {
    // The button's release goes to the web view, which holds the pointer while it is down.
    waiting_ = g_signal_connect(webview, "button-release-event", G_CALLBACK(&ContextMenu::on_release), this);
    return {};
  }
  popup(nullptr);
  return {};
}

gboolean ContextMenu::on_release(GtkWidget* /*widget*/, GdkEventButton* event, gpointer self) {
  auto* menu = static_cast<ContextMenu*>(self);
  menu->stop_waiting();
  menu->popup(reinterpret_cast<const GdkEvent*>(event));
  return FALSE;  // the web view still sees its release
}

void ContextMenu::popup(const GdkEvent* trigger) {
  gtk_menu_popup_at_rect(GTK_MENU(menu_.get()), window_.get(), &rect_, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         trigger);
}

void ContextMenu::stop_waiting() {
  if (!waiting_) return;
  // If the view has gone, its handlers went with it and only the id needs resetting.
  if (const auto webview = glib::strong<GtkWidget>(&webview_)) g_signal_handler_disconnect(webview.get(), waiting_);
  waiting_ = 0;
}

}  // namespace fw::gtk
