/*
 * Builds the menu bar as a tree of entries and runs what its custom items stand for. The two
 * halves meet only in the id strings: application_menu gives an item its id, the menu event brings
 * that id back, and handle_menu_event looks it up in the actions table. Standard items are given
 * no id here and have no row in the table. build_application_menu installs the menu first and
 * connects the events only when that succeeded.
 */
#include "src/shell/menu.hpp"

#include <functional>
#include <string_view>

#include "src/config/build_settings.hpp"
#include "src/shell/navigation.hpp"
#include "src/shell/settings_window.hpp"
#include "src/web/site_permissions.hpp"

namespace velvix {
namespace {

using fw::MenuEntry;
using fw::StandardItem;

fw::AboutInfo about_info() {
  fw::AboutInfo info;
  info.name = "Velvix";
  info.version = std::string(build::version);
  info.copyright = std::string(build::copyright);
  info.website = std::string(build::website_url);
  return info;
}

// One row of the table. The id must equal the one given to the item in application_menu, letter
// for letter, or choosing the item does nothing.
struct Action {
  std::string_view id;
  std::function<void(fw::App&)> run;
};

// A new custom item needs a row here and an entry in application_menu; nothing checks that the two
// agree. For example, Go > Inbox sends "menu_inbox", whose row takes the main window to the route
// "inbox".
const Action actions[] = {
    {"menu_preferences", open_settings_window},
    {"menu_new_issue", [](fw::App& a) { navigate_main_window(a, "new-issue"); }},
    {"menu_reload", reload_main_window},
    {"menu_force_reload", reload_main_window},  // no cache-bypassing reload: the same as Reload
    {"menu_reset_permissions",
     [](fw::App& a) {
       // In an application without the SitePermissions plugin the item does nothing.
       if (auto* p = a.plugin<SitePermissions>()) p->forget_all(a);
     }},
    {"menu_zoom_in", zoom_in},
    {"menu_zoom_out", zoom_out},
    {"menu_zoom_reset", reset_zoom},
    {"menu_dashboard", [](fw::App& a) { navigate_main_window(a, "dashboard"); }},
    {"menu_my_issues", [](fw::App& a) { navigate_main_window(a, "my-issues"); }},
    {"menu_inbox", [](fw::App& a) { navigate_main_window(a, "inbox"); }},
    {"menu_documentation", open_documentation},
};

}  // namespace

// Builds the whole tree afresh on each call and touches no application state, so it can be called
// without a running application.
std::vector<MenuEntry> application_menu() {
  // Short names for the two factories; sep() makes a new separator at each place it is used.
  const auto sep = MenuEntry::separator;
  const auto std_item = MenuEntry::std_item;
  return {
      MenuEntry::submenu("Velvix", {MenuEntry::about_item(about_info()), sep(),
                                    MenuEntry::item("menu_preferences", "Preferences\u2026", "CmdOrCtrl+,"),
                                    MenuEntry::item("menu_reset_permissions", "Reset Site Permissions"), sep(),
                                    std_item(StandardItem::services), sep(), std_item(StandardItem::hide),
                                    std_item(StandardItem::hide_others), std_item(StandardItem::show_all), sep(),
                                    std_item(StandardItem::quit)}),
      MenuEntry::submenu("File", {MenuEntry::item("menu_new_issue", "New Issue", "CmdOrCtrl+N"), sep(),
                                  std_item(StandardItem::close_window)}),
      MenuEntry::submenu("Edit", {std_item(StandardItem::undo), std_item(StandardItem::redo), sep(),
                                  std_item(StandardItem::cut), std_item(StandardItem::copy),
                                  std_item(StandardItem::paste), std_item(StandardItem::select_all)}),
      MenuEntry::submenu("View", {MenuEntry::item("menu_reload", "Reload", "CmdOrCtrl+R"),
                                  MenuEntry::item("menu_force_reload", "Force Reload", "CmdOrCtrl+Shift+R"), sep(),
                                  MenuEntry::item("menu_zoom_in", "Zoom In", "CmdOrCtrl+="),
                                  MenuEntry::item("menu_zoom_out", "Zoom Out", "CmdOrCtrl+-"),
                                  MenuEntry::item("menu_zoom_reset", "Actual Size", "CmdOrCtrl+0"), sep(),
                                  std_item(StandardItem::fullscreen)}),
      MenuEntry::submenu("Go", {MenuEntry::item("menu_dashboard", "Dashboard", "CmdOrCtrl+1"),
                                MenuEntry::item("menu_my_issues", "My Issues", "CmdOrCtrl+2"),
                                MenuEntry::item("menu_inbox", "Inbox", "CmdOrCtrl+3")}),
      MenuEntry::submenu("Window", {std_item(StandardItem::minimize), std_item(StandardItem::maximize), sep(),
                                    std_item(StandardItem::close_window)}),
      MenuEntry::submenu("Help", {MenuEntry::item("menu_documentation", "Velvix Documentation")}),
  };
}

support::Result<void> build_application_menu(fw::App& app) {
  // A failure returns before the handler is connected, so no events are routed for a menu that was
  // not installed.
  if (auto r = app.set_menu(application_menu()); !r) return r;
  (void)app.on_menu_event(handle_menu_event);
  return {};
}

// Compares the whole id, case included, and stops at the first match, so a second row with the
// same id would never run.
void handle_menu_event(fw::App& app, const std::string& id) {
  for (const Action& a : actions)
    if (a.id == id) return a.run(app);
}

}  // namespace velvix
