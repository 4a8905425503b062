// A context menu popped up over a window's web view, at the pointer or at a point of the page.
#pragma once

#include <optional>

#include <gtk/gtk.h>

#include "framework/backends/gtk/gtk_handles.hpp"
#include "framework/core/types.hpp"
#include "support/common/result.hpp"

namespace fw::gtk {

class ContextMenu {
 public:
  // `menu` is a GtkMenu; `webview` the web view it belongs to (the menu goes with it).
  ContextMenu(glib::Object<GtkWidget> menu, GtkWidget* webview);
  // Takes the menu down if it is still open.
  ~ContextMenu();
  ContextMenu(const ContextMenu&) = delete;
  ContextMenu& operator=(const ContextMenu&) = delete;

  // Opens the menu at `at` (logical pixels from the web view's top-left corner) or, without it, at
  // the pointer. While a mouse button is still held (the page asked on the press of a right click)
  // the menu opens on its release instead, so that the release cannot choose an item. Fails when
  // the window is not on screen.
  support::Result<void> show(std::optional<Position> at);

 private:
  static gboolean on_release(GtkWidget* widget, GdkEventButton* event, gpointer self);
  void popup(const GdkEvent* trigger);
  void stop_waiting();

  glib::Object<GtkWidget> menu_;
  GWeakRef webview_;
  GdkRectangle rect_{};
  glib::Object<GdkWindow> window_;  // the toplevel's, `rect_` is relative to it
  gulong waiting_ = 0;              // the web view's button-release handler while the menu waits
};

}  // namespace fw::gtk
