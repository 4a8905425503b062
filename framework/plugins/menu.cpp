#include "framework/plugins/menu.hpp"

#include <algorithm>

#include "framework/plugins/image.hpp"
#include "framework/plugins/menu_descriptor.hpp"

namespace fw::plugins {
// Where a context menu opens, as the page names it: {x, y} inside the window (fractions dropped).
struct PopupPosition {
  Position at;
};
}  // namespace fw::plugins

template <>
struct support::json_args::Decode<fw::plugins::PopupPosition> {
  static support::Result<fw::plugins::PopupPosition> from(const nlohmann::json& p) {
    if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() || !p["y"].is_number())
      return fail(invalid_type(p, "a position {x, y}"));
    const double x = p["x"].get<double>(), y = p["y"].get<double>();
    if (!(x >= -1e6 && x <= 1e6 && y >= -1e6 && y <= 1e6))
      return fail(invalid_value(p, "a position inside the window"));
    return fw::plugins::PopupPosition{{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}};
  }
};

namespace fw::plugins {
namespace {

using nlohmann::json;
using support::fail;
namespace ja = support::json_args;
using Kind = MenuNode::Kind;

// Whether `inner` is `outer` or lies somewhere inside it.
bool contains(const MenuNode& outer, const MenuNode* inner, std::size_t depth = 0) {
  if (&outer == inner) return true;
  if (depth > max_menu_depth) return false;
  return std::ranges::any_of(outer.items, [&](const auto& i) { return contains(*i, inner, depth + 1); });
}

std::size_t height(const MenuNode& node, std::size_t depth = 0) {
  if (depth > max_menu_depth) return depth;
  std::size_t h = 0;
  for (const auto& i : node.items) h = std::max(h, 1 + height(*i, depth + 1));
  return h;
}

support::Result<std::shared_ptr<MenuNode>> node_of(Invoke& call, ResourceId rid) {
  return call.app().resources(call.window_label())->get_as<MenuNode>(rid);
}

// The item `rid` when it is of one of `kinds`; else "menu item {rid} {what}".
support::Result<std::shared_ptr<MenuNode>> item_of(Invoke& call, ResourceId rid, std::initializer_list<Kind> kinds,
                                                   std::string_view what) {
  SUPPORT_TRY_ASSIGN(auto node, node_of(call, rid));
  if (std::ranges::find(kinds, node->kind) == kinds.end())
    return fail("menu item " + std::to_string(rid) + " " + std::string(what));
  return node;
}

constexpr std::initializer_list<Kind> texted{Kind::normal, Kind::check, Kind::icon, Kind::submenu};

std::string window_place(std::string_view label) { return "window:" + std::string(label); }
std::string popup_place(std::string_view label) { return "popup:" + std::string(label); }

}  // namespace

void MenuNode::close() {
  if (plugin) plugin->closed(*this);
  // The items its descriptor made go with it, unless another menu holds them too (the table, this
  // node and the loop's copy are the only holders otherwise); those stay, as the page's own.
  const auto window_table = table.lock();
  if (!window_table) return;
  for (auto& child : items) {
    if (child->made_in != this) continue;
    child->made_in = nullptr;
    auto held = child;
    if (held.use_count() > 3) continue;
    if (window_table->take(held->rid)) held->close();
  }
}

support::Result<void> MenuPlugin::start(App& app) {
  placements_.set_about(app.context().product_name, app.context().version);
  app.set_page_menu_handler([this](App& a, const std::string& id) { chosen(a, id); });
  return {};
}

support::Result<std::shared_ptr<MenuNode>> MenuPlugin::menu_of(Invoke& call, ResourceId rid) const {
  SUPPORT_TRY_ASSIGN(auto node, node_of(call, rid));
  if (!node->holds_items()) return fail("resource " + std::to_string(rid) + " is not a menu");
  return node;
}

support::Result<void> MenuPlugin::show(const std::string& place, const std::shared_ptr<MenuNode>& root, Apply apply) {
  return placements_.show(place, root, std::move(apply));
}

void MenuPlugin::forget(const std::string& place) { placements_.forget(place); }

void MenuPlugin::closed(const MenuNode& node) { placements_.closed(node); }

void MenuPlugin::chosen(const App& app, const std::string& native_id) {
  const auto item = placements_.item(native_id);
  if (!item) return;
  const auto& node = item->node;
  if (item->channel) item->channel->send(app, json{{"id", node->id}});
  if (node->kind == Kind::check) {
    node->checked = !node->checked;
    // Shown again once the native menu is done with the choice (it may be rebuilt meanwhile).
    app.run_on_main([weak = WeakApp(app)] {
      if (auto a = weak.lock())
        if (auto* menus = a->plugin<MenuPlugin>()) menus->placements_.refresh();
    });
  }
}

// --- commands ---

struct MenuPlugin::RidArgs {
  ResourceId rid = 0;
  static constexpr auto fields = std::tuple{arg("rid", &RidArgs::rid)};
};
struct MenuPlugin::ItemsArgs {
  ResourceId rid = 0;
  json items;
  static constexpr auto fields = std::tuple{arg("rid", &ItemsArgs::rid), arg("items", &ItemsArgs::items)};
};
struct MenuPlugin::InsertArgs {
  ResourceId rid = 0;
  json items;
  std::size_t position = 0;
  static constexpr auto fields =
      std::tuple{arg("rid", &InsertArgs::rid), arg("items", &InsertArgs::items), arg("position", &InsertArgs::position)};
};
struct MenuPlugin::RemoveArgs {
  ResourceId rid = 0;
  ResourceId item = 0;
  static constexpr auto fields = std::tuple{arg("rid", &RemoveArgs::rid), arg("item", &RemoveArgs::item)};
};
struct MenuPlugin::PositionArgs {
  ResourceId rid = 0;
  std::size_t position = 0;
  static constexpr auto fields = std::tuple{arg("rid", &PositionArgs::rid), arg("position", &PositionArgs::position)};
};
struct MenuPlugin::GetArgs {
  ResourceId rid = 0;
  std::string id;
  static constexpr auto fields = std::tuple{arg("rid", &GetArgs::rid), arg("id", &GetArgs::id)};
};
struct MenuPlugin::TextArgs {
  ResourceId rid = 0;
  std::string text;
  static constexpr auto fields = std::tuple{arg("rid", &TextArgs::rid), arg("text", &TextArgs::text)};
};
struct MenuPlugin::EnabledArgs {
  ResourceId rid = 0;
  bool enabled = true;
  static constexpr auto fields = std::tuple{arg("rid", &EnabledArgs::rid), arg("enabled", &EnabledArgs::enabled)};
};
struct MenuPlugin::CheckedArgs {
  ResourceId rid = 0;
  bool checked = false;
  static constexpr auto fields = std::tuple{arg("rid", &CheckedArgs::rid), arg("checked", &CheckedArgs::checked)};
};
struct MenuPlugin::AcceleratorArgs {
  ResourceId rid = 0;
  std::optional<std::string> accelerator;
  static constexpr auto fields =
      std::tuple{arg("rid", &AcceleratorArgs::rid), arg("accelerator", &AcceleratorArgs::accelerator)};
};
struct MenuPlugin::IconArgs {
  ResourceId rid = 0;
  std::optional<ResourceId> icon;
  static constexpr auto fields = std::tuple{arg("rid", &IconArgs::rid), arg("icon", &IconArgs::icon)};
};
struct MenuPlugin::PopupArgs {
  ResourceId rid = 0;
  std::optional<PopupPosition> at;  // none: at the pointer
  static constexpr auto fields = std::tuple{arg("rid", &PopupArgs::rid), arg("at", &PopupArgs::at)};
};
struct MenuPlugin::DefaultArgs {
  std::optional<json> on_event;
  static constexpr auto fields = std::tuple{arg("onEvent", &DefaultArgs::on_event)};
};

CommandTable MenuPlugin::commands() {
  return {
      command("new", method(this, &MenuPlugin::make)),
      command("create_default", method(this, &MenuPlugin::create_default)),
      command("append", method(this, &MenuPlugin::append)),
      command("prepend", method(this, &MenuPlugin::prepend)),
      command("insert", method(this, &MenuPlugin::insert)),
      command("remove", method(this, &MenuPlugin::remove)),
      command("remove_at", method(this, &MenuPlugin::remove_at)),
      command("items", method(this, &MenuPlugin::items)),
      command("get", method(this, &MenuPlugin::get)),
      command("text", method(this, &MenuPlugin::text)),
      command("set_text", method(this, &MenuPlugin::set_text)),
      command("is_enabled", method(this, &MenuPlugin::is_enabled)),
      command("set_enabled", method(this, &MenuPlugin::set_enabled)),
      command("is_checked", method(this, &MenuPlugin::is_checked)),
      command("set_checked", method(this, &MenuPlugin::set_checked)),
      command("set_accelerator", method(this, &MenuPlugin::set_accelerator)),
      command("set_icon", method(this, &MenuPlugin::set_icon)),
      command("popup", method(this, &MenuPlugin::popup)),
      command("set_as_window_menu", method(this, &MenuPlugin::set_as_window_menu)),
      command("set_as_app_menu", method(this, &MenuPlugin::set_as_app_menu)),
      command("set_as_help_menu_for_nsapp", method(this, &MenuPlugin::unsupported)),
      command("set_as_windows_menu_for_nsapp", method(this, &MenuPlugin::unsupported)),
  };
}

CommandResult MenuPlugin::changed() {
  placements_.refresh();
  return nullptr;
}

CommandResult MenuPlugin::make_root(Invoke& call, std::string_view key, const json& d) {
  NodeMaker maker(call, key, this);
  SUPPORT_TRY_ASSIGN(auto node, maker.make(d, true, 0));
  maker.keep();
  return json{{"rid", node->rid}, {"id", node->id}};
}

CommandResult MenuPlugin::make(Invoke& call) {
  json d = call.args().is_object() ? call.args() : json::object();
  // Without a kind, `new` makes a menu unless the arguments describe an item.
  if (!d.contains("kind") && !d.contains("text") && !d.contains("item") && !d.contains("checked") &&
      !d.contains("icon"))
    d["kind"] = "menu";
  return make_root(call, "items", d);
}

CommandResult MenuPlugin::create_default(Invoke& call, DefaultArgs a) {
  json d = default_menu();
  if (a.on_event) d["onEvent"] = *a.on_event;
  return make_root(call, "onEvent", d);
}

CommandResult MenuPlugin::add(Invoke& call, ResourceId rid, const json& items, std::optional<std::size_t> at) {
  SUPPORT_TRY_ASSIGN(auto menu, menu_of(call, rid));
  auto& list = menu->items;
  const std::size_t position = at.value_or(list.size());
  if (position > list.size())
    return fail("position " + std::to_string(position) + " is past the end of the menu (" +
                std::to_string(list.size()) + " items)");
  NodeMaker maker(call, "items", this);
  SUPPORT_TRY_ASSIGN(auto nodes, maker.make_list(items, 1, menu.get()));
  for (const auto& n : nodes) {
    if (contains(*n, menu.get())) return fail("a menu cannot be put inside itself");
    if (height(*n) + 2 > max_menu_depth)
      return fail("menus nest deeper than " + std::to_string(max_menu_depth) + " levels");
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), nodes.begin(), nodes.end());
  maker.keep();
  return changed();
}

CommandResult MenuPlugin::append(Invoke& call, ItemsArgs a) { return add(call, a.rid, a.items, std::nullopt); }
CommandResult MenuPlugin::prepend(Invoke& call, ItemsArgs a) { return add(call, a.rid, a.items, std::size_t{0}); }
CommandResult MenuPlugin::insert(Invoke& call, InsertArgs a) { return add(call, a.rid, a.items, a.position); }

CommandResult MenuPlugin::remove(Invoke& call, RemoveArgs a) {
  SUPPORT_TRY_ASSIGN(auto menu, menu_of(call, a.rid));
  SUPPORT_TRY_ASSIGN(auto item, node_of(call, a.item));
  auto& list = menu->items;
  auto it = std::ranges::find(list, item);
  if (it == list.end()) return fail("menu item " + std::to_string(a.item) + " is not in menu " + std::to_string(a.rid));
  if (item->made_in == menu.get()) item->made_in = nullptr;  // taken out: the page's own from now on
  list.erase(it);
  return changed();
}

CommandResult MenuPlugin::remove_at(Invoke& call, PositionArgs a) {
  SUPPORT_TRY_ASSIGN(auto menu, menu_of(call, a.rid));
  auto& list = menu->items;
  if (a.position >= list.size()) return nullptr;
  auto node = list[a.position];
  if (node->made_in == menu.get()) node->made_in = nullptr;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(a.position));
  placements_.refresh();
  return describe(*node);
}

CommandResult MenuPlugin::items(Invoke& call, RidArgs a) {
  SUPPORT_TRY_ASSIGN(auto menu, menu_of(call, a.rid));
  json out = json::array();
  for (const auto& n : menu->items) out.push_back(describe(*n));
  return out;
}

CommandResult MenuPlugin::get(Invoke& call, GetArgs a) {
  SUPPORT_TRY_ASSIGN(auto menu, menu_of(call, a.rid));
  // Breadth first: an item of the menu itself before one of its submenus.
  std::vector<const MenuNode*> level{menu.get()};
  for (std::size_t depth = 0; depth <= max_menu_depth && !level.empty(); ++depth) {
    std::vector<const MenuNode*> next;
    for (const MenuNode* m : level)
      for (const auto& n : m->items) {
        if (n->id == a.id) return describe(*n);
        if (n->holds_items()) next.push_back(n.get());
      }
    level = std::move(next);
  }
  return nullptr;
}

CommandResult MenuPlugin::text(Invoke& call, RidArgs a) {
  SUPPORT_TRY_ASSIGN(auto node, item_of(call, a.rid,
                                        {Kind::normal, Kind::check, Kind::icon, Kind::submenu, Kind::predefined},
                                        "has no text"));
  return text_of(*node);
}

CommandResult MenuPlugin::set_text(Invoke& call, TextArgs a) {
  SUPPORT_TRY_ASSIGN(auto node, item_of(call, a.rid, texted, "has no text that can be changed"));
  node->text = std::move(a.text);
  return changed();
}

CommandResult MenuPlugin::is_enabled(Invoke& call, RidArgs a) {
  SUPPORT_TRY_ASSIGN(auto node, item_of(call, a.rid, texted, "cannot be enabled or disabled"));
  return node->enabled;
}

CommandResult MenuPlugin::set_enabled(Invoke& call, EnabledArgs a) {
  SUPPORT_TRY_ASSIGN(auto node, item_of(call, a.rid, texted, "cannot be enabled or disabled"));
  node->enabled = a.enabled;
  return changed();
}

CommandResult MenuPlugin::is_checked(Invoke& call, RidArgs a) {
  SUPPORT_TRY_ASSIGN(auto node, item_of(call, a.rid, {Kind::check}, "is not a check item"));
  return node->checked;
}

CommandResult MenuPlugin::set_checked(Invoke& call, CheckedArgs a) {
  SUPPORT_TRY_ASSIGN(auto node, item_of(call, a.rid, {Kind::check}, "is not a check item"));
  node->checked = a.checked;
  return changed();
}

CommandResult MenuPlugin::set_accelerator(Invoke& call, AcceleratorArgs a) {
  SUPPORT_TRY_ASSIGN(auto node,
                     item_of(call, a.rid, {Kind::normal, Kind::check, Kind::icon}, "cannot have an accelerator"));
  if (auto ok = check_accelerator(a.accelerator); !ok)
    return fail(ja::args_error("set_accelerator", "accelerator", ok.error().text));
  node->accelerator = std::move(a.accelerator);
  return changed();
}

CommandResult MenuPlugin::set_icon(Invoke& call, IconArgs a) {
  SUPPORT_TRY_ASSIGN(auto node, item_of(call, a.rid, {Kind::normal, Kind::icon}, "cannot have an icon"));
  std::optional<Image> icon;
  if (a.icon) {
    SUPPORT_TRY_ASSIGN(icon, image_of(call, *a.icon));
  }
  node->icon = std::move(icon);
  return changed();
}

CommandResult MenuPlugin::popup(Invoke& call, PopupArgs a) {
  SUPPORT_TRY_ASSIGN(auto menu, menu_of(call, a.rid));
  const std::optional<Position> at = a.at ? std::optional(a.at->at) : std::nullopt;
  const std::string label = call.window_label();
  const std::string place = popup_place(label);
  const auto entries = placements_.show_once(place, menu);
  if (auto r = call.app().popup_menu(label, entries, at); !r) {
    placements_.forget(place);
    return std::unexpected(r.error());
  }
  return nullptr;
}

CommandResult MenuPlugin::set_as_window_menu(Invoke& call, RidArgs a) {
  SUPPORT_TRY_ASSIGN(auto menu, menu_of(call, a.rid));
  const std::string label = call.window_label();
  SUPPORT_TRY(show(window_place(label), menu,
                   [app = call.app(), label](const std::optional<std::vector<MenuEntry>>& entries) mutable {
                     return app.set_window_menu(label, entries);
                   }));
  return nullptr;
}

CommandResult MenuPlugin::set_as_app_menu(Invoke& call, RidArgs a) {
  SUPPORT_TRY_ASSIGN(auto menu, menu_of(call, a.rid));
  SUPPORT_TRY(show("app", menu, [app = call.app()](const std::optional<std::vector<MenuEntry>>& entries) mutable {
    // Taken away: the application's own menu comes back.
    return app.show_page_menu(entries);
  }));
  return nullptr;
}

CommandResult MenuPlugin::unsupported(Invoke& call) const {
  return fail("`" + call.command() + "` is not supported on this platform");
}

std::unique_ptr<Plugin> make_menu() { return std::make_unique<MenuPlugin>(); }

}  // namespace fw::plugins
