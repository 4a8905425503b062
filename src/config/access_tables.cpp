/*
 * Expands a fixed list of plugin names and command names into the access value that
 * generate_context() places in the context. access_tables() walks the list and writes one map
 * entry per command, every entry holding a copy of one and the same grant. It then sets the
 * address patterns for the opener. The value is built afresh on each call, so a caller that
 * changes its copy does not affect the list.
 */
#include "src/config/access_tables.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace velvix::config {
namespace {

// One row of the list below. The views point at string literals, which live as long as the
// program, so a row owns none of the text. A name put together at run time would need an owner
// that outlives the table.
struct Plugin {
  std::string_view name;
  std::vector<std::string_view> commands;
};

// Every granted command, by plugin. Each is granted to the windows "main" and "settings", for
// the program's own pages only. Everything not listed is refused, among others: window-state and
// global-shortcut commands, opener `open_path`, and every window command that changes a window
// other than the six actions below.
const Plugin granted[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
             "framework_version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                      "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
               "save", "set", "values"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
              "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom", "webview_position",
                 "webview_size"}},
    {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
                "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
                "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                "theme", "title", "internal_toggle_maximize", "close", "hide", "minimize", "set_focus", "show",
                "unminimize"}},
};

}  // namespace

// A command becomes reachable by being added to its plugin's row; no other code here needs to
// change. Naming a command twice in a row is harmless, because the second assignment writes the
// same grant to the same key.
fw::AccessTables access_tables() {
  fw::AccessTables t;
  // The braces fill fw::Grant by position, so the order of the values matters. The window labels
  // are literal text, and a window created under another label is not covered until it is added
  // here.
  const fw::Grant grant{fw::CallOrigin::Kind::local, {}, {"main", "settings"}, {}, std::nullopt};
  // Each key joins both names: the row "store" with the command "get" gives "plugin:store|get".
  // The views are copied into std::string first because the parts are joined with +.
  for (const Plugin& f : granted)
    for (std::string_view c : f.commands)
      t.allowed["plugin:" + std::string(f.name) + "|" + std::string(c)] = {grant};
  // The opener may open these addresses.
  t.plugin_scopes["opener"].allow = {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}},
                                     {{"url", "https://*"}}};
  return t;
}

}  // namespace velvix::config
