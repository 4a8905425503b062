// A window's menu bar and its accelerator table, built from the application menu. Every window
// gets a bar of its own from the same data; custom items report their id to the host, standard
// items act on the window they belong to.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "framework/backends/gtk/gtk_handles.hpp"
#include "framework/core/backend.hpp"

namespace fw::gtk {

// A label with "&" mnemonics in GTK's form: "&File" → "_File", "&&" → "&", "a_b" → "a__b"; a
// final "&" stays as it is.
std::string gtk_mnemonic(std::string_view label);

// An accelerator text ("CmdOrCtrl+Shift+R", "Alt+F4") as GTK's key and modifier mask. Letters
// become lower-case key symbols; CmdOrCtrl and Ctrl are Control, Alt is Mod1, Super is Super.
struct GtkAccel {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
  friend bool operator==(const GtkAccel&, const GtkAccel&) = default;
};
Result<GtkAccel> gtk_accelerator(std::string_view text);

// A context menu of `window` (not yet shown, not attached): items as in a menu bar, choices of
// custom items reported through host.menu_event.
Result<glib::Object<GtkWidget>> build_context_menu(const std::vector<MenuEntry>& entries, GtkWindow* window,
                                                   GtkWidget* webview, BackendHost& host);

class MenuBar {
 public:
  // Builds the bar of `window`, whose web view `webview` receives the editing commands (Undo,
  // Cut, ...). `menu` is a list of submenus. Fails on the first accelerator that cannot be read.
  static Result<std::unique_ptr<MenuBar>> build(const std::vector<MenuEntry>& menu, GtkWindow* window,
                                                GtkWidget* webview, BackendHost& host);
  // Whether `menu` would build: every accelerator in it can be read.
  static Result<void> check(const std::vector<MenuEntry>& menu);
  // Takes the bar out of its window (when the window is still there) and destroys it.
  ~MenuBar();
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(bar_.get()); }
  GtkAccelGroup* accel_group() const { return group_.get(); }

  // Puts the bar in the first slot of `box` (a vertical box of the window) and its accelerators on
  // the window; `replaced` (may be null), an earlier bar of the same window, goes first. With
  // `grow_window` the window grows or shrinks by the change in height, so what lies below the bar
  // keeps its size; without it (a window still being put together, whose size is set afterwards)
  // the window's size is left alone.
  void install(GtkBox* box, MenuBar* replaced, bool grow_window = true);
  // Takes the bar and its accelerators out of the window, which shrinks by the bar's height.
  void take_out(bool shrink_window = true);
  // Height (logical pixels) the bar asks for.
  int height() const;

 private:
  MenuBar(GtkWindow* window, glib::Object<GtkWidget> bar, glib::Object<GtkAccelGroup> group);
  void uninstall();

  GWeakRef window_;  // the bar lives in the window; the window may go first
  glib::Object<GtkWidget> bar_;
  glib::Object<GtkAccelGroup> group_;
  bool installed_ = false;
};

}  // namespace fw::gtk
