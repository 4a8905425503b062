// The framework's menu plugin ("plugin:menu|…"): menus and menu items that a page builds, keeps
// as resources of its window, shows as a context menu or as a menu bar, and hears chosen through a
// channel. The plugin keeps the menus as data and hands the backend a copy each time one has to
// be shown (again); where each is shown, and what its native items stand for, MenuPlacements keeps
// (menu_placement.hpp).
//
// Item descriptors (the `items` of new/append/prepend/insert, and `new` itself):
//   {kind, id, text, enabled, checked, accelerator, icon, item, items, onEvent}
//   kind: "normal" | "check" | "icon" | "separator" | "submenu" | "predefined" ("menu" for `new`
//   only); absent: "predefined" with `item`, "submenu" with `items`, "check" with `checked`,
//   "icon" with `icon`, else "normal". `icon` is an image resource id, `item` a standard item
//   ("copy", "select_all" / "selectAll", "quit", "separator", …), `accelerator` the application
//   menu's syntax ("CmdOrCtrl+Shift+R"). {rid} in place of a descriptor adds an existing item.
//
// Ids: a page's item ids are its own. Natively every shown item gets an id that begins with
// page_item_prefix, which the core routes here and only here: a page item with the id
// "menu_quit" reaches the page's channel and never the application's menu listeners.
//
// A choice is sent to the item's own channel (`onEvent` when it was created), else to the channel
// of the menu it was shown from, as {"id": <the page's item id>}. Check items flip first.
//
// See docs/menus-trays-images.md for every command's arguments, answer and error texts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/channel.hpp"
#include "framework/core/command.hpp"
#include "framework/core/menu.hpp"
#include "framework/core/plugin.hpp"
#include "framework/core/resources.hpp"
#include "framework/plugins/menu_placement.hpp"

namespace fw::plugins {

class MenuPlugin;

// A menu or one of its items.
class MenuNode final : public Resource {
 public:
  enum class Kind { menu, normal, check, icon, separator, submenu, predefined };

  Kind kind = Kind::normal;
  std::string id;  // the page's id
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::optional<Image> icon;
  StandardItem item = StandardItem::separator;  // predefined
  std::vector<std::shared_ptr<MenuNode>> items;  // menu, submenu
  std::optional<Channel> channel;
  ResourceId rid = 0;
  MenuPlugin* plugin = nullptr;  // told when the page closes the node
  // The menu or submenu whose descriptor made this item: the item goes when that one is closed.
  const MenuNode* made_in = nullptr;
  std::weak_ptr<ResourceTable> table;  // the window's table the node is in

  bool holds_items() const { return kind == Kind::menu || kind == Kind::submenu; }
  void close() override;
};

// Menus nest at most this deep; deeper levels are left out when a menu is shown.
inline constexpr std::size_t max_menu_depth = 32;

class MenuPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "menu"; }
  support::Result<void> start(App& app) override;
  CommandTable commands() override;

  // The menu (or submenu) `rid` of the calling window.
  support::Result<std::shared_ptr<MenuNode>> menu_of(Invoke& call, ResourceId rid) const;

  // Shows `root` at `place` through `apply`, now and after every later change of the page's menus;
  // apply(nullopt) takes it away (the root was closed, or another menu took the place). The
  // entries' native ids report to this plugin. The error is apply's.
  using Apply = MenuPlacements::Apply;
  support::Result<void> show(const std::string& place, const std::shared_ptr<MenuNode>& root, Apply apply);
  // Stops showing whatever is at `place` (without calling apply).
  void forget(const std::string& place);
  // A native id chosen (page_item_prefix…): flips a check item, tells the page.
  void chosen(const App& app, const std::string& native_id);

 private:
  friend class MenuNode;
  // The commands, each with its arguments' struct (defined with the commands).
  struct RidArgs;
  struct ItemsArgs;
  struct InsertArgs;
  struct RemoveArgs;
  struct PositionArgs;
  struct GetArgs;
  struct TextArgs;
  struct EnabledArgs;
  struct CheckedArgs;
  struct AcceleratorArgs;
  struct IconArgs;
  struct PopupArgs;
  struct DefaultArgs;
  CommandResult make(Invoke& call);  // "new"
  CommandResult create_default(Invoke& call, DefaultArgs a);
  CommandResult append(Invoke& call, ItemsArgs a);
  CommandResult prepend(Invoke& call, ItemsArgs a);
  CommandResult insert(Invoke& call, InsertArgs a);
  CommandResult remove(Invoke& call, RemoveArgs a);
  CommandResult remove_at(Invoke& call, PositionArgs a);
  CommandResult items(Invoke& call, RidArgs a);
  CommandResult get(Invoke& call, GetArgs a);
  CommandResult text(Invoke& call, RidArgs a);
  CommandResult set_text(Invoke& call, TextArgs a);
  CommandResult is_enabled(Invoke& call, RidArgs a);
  CommandResult set_enabled(Invoke& call, EnabledArgs a);
  CommandResult is_checked(Invoke& call, RidArgs a);
  CommandResult set_checked(Invoke& call, CheckedArgs a);
  CommandResult set_accelerator(Invoke& call, AcceleratorArgs a);
  CommandResult set_icon(Invoke& call, IconArgs a);
  CommandResult popup(Invoke& call, PopupArgs a);
  CommandResult set_as_window_menu(Invoke& call, RidArgs a);
  CommandResult set_as_app_menu(Invoke& call, RidArgs a);
  CommandResult unsupported(Invoke& call) const;

  // A new menu (or item) from descriptor `d`, answered as {rid, id}; `key` names its argument.
  CommandResult make_root(Invoke& call, std::string_view key, const nlohmann::json& d);
  // Puts the items described by `items` into menu `rid` at `at` (nullopt: the end).
  CommandResult add(Invoke& call, ResourceId rid, const nlohmann::json& items, std::optional<std::size_t> at);
  // Shows a change wherever the page's menus are shown.
  CommandResult changed();

  void closed(const MenuNode& node);

  MenuPlacements placements_;
};

std::unique_ptr<Plugin> make_menu();

}  // namespace fw::plugins
