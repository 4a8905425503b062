// Menus as data: the application menu bar and the tray menu are built from these values, and the
// backend turns them into native menus. Custom items report their id; standard items act by
// themselves and report nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/types.hpp"

namespace fw {

enum class StandardItem {
  about, services, hide, hide_others, show_all, quit, close_window,
  undo, redo, cut, copy, paste, select_all, fullscreen, minimize, maximize, separator,
};

// What the About item shows; every field is optional.
struct AboutInfo {
  std::optional<std::string> name, version, short_version;
  std::vector<std::string> authors;
  std::optional<std::string> comments, copyright, license, website, website_label, credits;
  std::optional<Image> icon;
};

struct MenuEntry {
  enum class Kind { custom, standard, submenu };
  Kind kind = Kind::custom;
  std::string id;                          // custom
  std::string label;                       // custom, submenu title ("&" marks a mnemonic)
  bool enabled = true;                     // custom
  std::optional<std::string> accelerator;  // custom: "CmdOrCtrl+Shift+R"
  std::optional<bool> checked;             // custom: a check item, and whether it is checked
  std::optional<Image> icon;               // custom: an icon before the label
  StandardItem standard = StandardItem::separator;
  AboutInfo about;                         // standard about
  std::vector<MenuEntry> children;         // submenu

  static MenuEntry item(std::string id, std::string label, std::optional<std::string> accelerator = std::nullopt);
  static MenuEntry std_item(StandardItem kind);
  static MenuEntry about_item(AboutInfo info);
  static MenuEntry separator() { return std_item(StandardItem::separator); }
  static MenuEntry submenu(std::string title, std::vector<MenuEntry> entries);
};

// Ids of the items pages build (the menu plugin's) begin with this; the application's own ids
// never do. The core hands their choices to the menu plugin, never to App::on_menu_event
// listeners, so a page item can never pass for one of the application's.
inline constexpr std::string_view page_item_prefix = "\x1fpage-item:";

// The label and default accelerator a standard item carries ("&About", "Ctrl+H", …).
struct StandardItemText {
  std::string_view label;
  std::optional<std::string_view> accelerator;
};
StandardItemText standard_item_text(StandardItem kind);

// The About dialog's title ("About " + name) and text, one part per present field.
std::string about_title(const AboutInfo& info);
std::string about_text(const AboutInfo& info);

}  // namespace fw
