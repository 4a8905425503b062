#include "framework/backends/gtk/gtk_popup.hpp"

namespace fw::gtk {

ContextMenu::ContextMenu(Ref<GtkWidget> menu, GtkWidget* webview) : menu_(std::move(menu)) {
  g_weak_ref_init(&webview_, webview);
  gtk_menu_attach_to_widget(GTK_MENU(menu_.get()), webview, nullptr);
}

ContextMenu::~ContextMenu() {
  // Destroying the menu pops it down, detaches it and frees its items' actions.
  gtk_widget_destroy(menu_.get());
  g_weak_ref_clear(&webview_);
}

support::Result<void> ContextMenu::show(std::optional<Position> at) {
  auto* webview = static_cast<GtkWidget*>(g_weak_ref_get(&webview_));
  if (!webview) return support::fail("the window has gone");
  Ref<GtkWidget> view = Ref<GtkWidget>::adopt(webview);
  GtkWidget* toplevel = gtk_widget_get_toplevel(webview);
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (!gtk_widget_is_toplevel(toplevel) || !window || !gtk_widget_get_mapped(webview))
    return support::fail("the window is not on screen");
  int x = 0, y = 0;
  if (at) {
    if (!gtk_widget_translate_coordinates(webview, toplevel, at->x, at->y, &x, &y))
      return support::fail("the window is not on screen");
  } else {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return support::fail("there is no pointer");
    gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
  }
  const GdkRectangle rect{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu_.get()), window, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  return {};
}

}  // namespace fw::gtk
