#include "framework/facilities/menu.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "framework/core/accelerator.hpp"
#include "framework/facilities/image.hpp"

namespace fw::facilities {
namespace {

using nlohmann::json;
using support::fail;
namespace ja = support::json_args;
using Kind = MenuNode::Kind;

constexpr std::array<std::pair<std::string_view, Kind>, 7> kind_names{{
    {"menu", Kind::menu},
    {"normal", Kind::normal},
    {"check", Kind::check},
    {"icon", Kind::icon},
    {"separator", Kind::separator},
    {"submenu", Kind::submenu},
    {"predefined", Kind::predefined},
}};

std::string_view kind_name(Kind k) {
  for (auto [name, kind] : kind_names)
    if (kind == k) return name;
  return "normal";
}

constexpr std::array<std::pair<std::string_view, StandardItem>, 17> standard_names{{
    {"about", StandardItem::about},         {"services", StandardItem::services},
    {"hide", StandardItem::hide},           {"hideothers", StandardItem::hide_others},
    {"showall", StandardItem::show_all},    {"quit", StandardItem::quit},
    {"closewindow", StandardItem::close_window}, {"undo", StandardItem::undo},
    {"redo", StandardItem::redo},           {"cut", StandardItem::cut},
    {"copy", StandardItem::copy},           {"paste", StandardItem::paste},
    {"selectall", StandardItem::select_all}, {"fullscreen", StandardItem::fullscreen},
    {"minimize", StandardItem::minimize},   {"maximize", StandardItem::maximize},
    {"separator", StandardItem::separator},
}};

std::string standard_name(StandardItem item) {
  // The snake_case spelling of the table's key.
  switch (item) {
    case StandardItem::hide_others: return "hide_others";
    case StandardItem::show_all: return "show_all";
    case StandardItem::close_window: return "close_window";
    case StandardItem::select_all: return "select_all";
    default: break;
  }
  for (auto [name, i] : standard_names)
    if (i == item) return std::string(name);
  return "separator";
}

// A label without its "&" mnemonic marks ("&&" is a literal "&").
std::string plain(std::string_view label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '&' && i + 1 < label.size()) ++i;
    out += label[i];
  }
  return out;
}

// Reads member `name` of descriptor `d` as T (absent or null: nullopt); the reason names the member.
template <class T>
support::Result<std::optional<T>> member(const json& d, std::string_view name) {
  auto it = d.find(name);
  if (it == d.end()) return std::optional<T>{};
  auto v = ja::Decode<std::optional<T>>::from(*it);
  if (!v) return fail("`" + std::string(name) + "`: " + v.error().text);
  return std::move(*v);
}

support::Result<void> check_accelerator(const std::optional<std::string>& accelerator) {
  if (!accelerator) return {};
  if (auto parsed = parse_accelerator(*accelerator); !parsed) return std::unexpected(parsed.error());
  return {};
}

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

json describe(const MenuNode& n) {
  json out = {{"rid", n.rid}, {"id", n.id}, {"kind", kind_name(n.kind)}};
  if (n.kind == Kind::separator || n.kind == Kind::menu) return out;
  if (n.kind == Kind::predefined) {
    out["item"] = standard_name(n.item);
    out["text"] = plain(standard_item_text(n.item).label);
    return out;
  }
  out["text"] = n.text;
  out["enabled"] = n.enabled;
  if (n.kind == Kind::check) out["checked"] = n.checked;
  if (n.kind != Kind::submenu) out["accelerator"] = n.accelerator ? json(*n.accelerator) : json(nullptr);
  return out;
}

// --- argument structs ---

struct RidArgs {
  ResourceId rid = 0;
  static constexpr auto fields = std::tuple{arg("rid", &RidArgs::rid)};
};
struct ItemsArgs {
  ResourceId rid = 0;
  json items;
  static constexpr auto fields = std::tuple{arg("rid", &ItemsArgs::rid), arg("items", &ItemsArgs::items)};
};
struct InsertArgs {
  ResourceId rid = 0;
  json items;
  std::size_t position = 0;
  static constexpr auto fields =
      std::tuple{arg("rid", &InsertArgs::rid), arg("items", &InsertArgs::items), arg("position", &InsertArgs::position)};
};
struct RemoveArgs {
  ResourceId rid = 0;
  ResourceId item = 0;
  static constexpr auto fields = std::tuple{arg("rid", &RemoveArgs::rid), arg("item", &RemoveArgs::item)};
};
struct PositionArgs {
  ResourceId rid = 0;
  std::size_t position = 0;
  static constexpr auto fields = std::tuple{arg("rid", &PositionArgs::rid), arg("position", &PositionArgs::position)};
};
struct GetArgs {
  ResourceId rid = 0;
  std::string id;
  static constexpr auto fields = std::tuple{arg("rid", &GetArgs::rid), arg("id", &GetArgs::id)};
};
struct TextArgs {
  ResourceId rid = 0;
  std::string text;
  static constexpr auto fields = std::tuple{arg("rid", &TextArgs::rid), arg("text", &TextArgs::text)};
};
struct EnabledArgs {
  ResourceId rid = 0;
  bool enabled = true;
  static constexpr auto fields = std::tuple{arg("rid", &EnabledArgs::rid), arg("enabled", &EnabledArgs::enabled)};
};
struct CheckedArgs {
  ResourceId rid = 0;
  bool checked = false;
  static constexpr auto fields = std::tuple{arg("rid", &CheckedArgs::rid), arg("checked", &CheckedArgs::checked)};
};
struct AcceleratorArgs {
  ResourceId rid = 0;
  std::optional<std::string> accelerator;
  static constexpr auto fields =
      std::tuple{arg("rid", &AcceleratorArgs::rid), arg("accelerator", &AcceleratorArgs::accelerator)};
};
struct IconArgs {
  ResourceId rid = 0;
  std::optional<ResourceId> icon;
  static constexpr auto fields = std::tuple{arg("rid", &IconArgs::rid), arg("icon", &IconArgs::icon)};
};
struct PopupArgs {
  ResourceId rid = 0;
  std::optional<json> at;
  static constexpr auto fields = std::tuple{arg("rid", &PopupArgs::rid), arg("at", &PopupArgs::at)};
};
struct DefaultArgs {
  std::optional<json> on_event;
  static constexpr auto fields = std::tuple{arg("onEvent", &DefaultArgs::on_event)};
};

// --- building nodes from descriptors ---

class Maker {
 public:
  Maker(Invoke& call, std::string_view key) : call_(call), key_(key) {}

  // A node from one descriptor (or {rid} of an existing item), kept in the caller's table.
  support::Result<std::shared_ptr<MenuNode>> make(const json& d, MenuFacility* facility, bool allow_menu,
                                                  std::size_t depth) {
    if (!d.is_object()) return error(ja::invalid_type(d, "an item descriptor"));
    if (depth > max_menu_depth) return error("menus nest deeper than " + std::to_string(max_menu_depth) + " levels");
    auto table = call_.app().resources(call_.window_label());
    if (d.size() == 1 && d.contains("rid")) {
      auto rid = member<ResourceId>(d, "rid");
      if (!rid || !*rid) return error(rid ? std::string("`rid`: missing") : rid.error().text);
      auto node = table->get_as<MenuNode>(**rid);
      if (!node) return std::unexpected(node.error());
      if ((*node)->kind == Kind::menu) return error("a menu cannot be an item; use a submenu");
      return *node;
    }
    auto node = std::make_shared<MenuNode>();
    auto kind = member<std::string>(d, "kind");
    if (!kind) return error(kind.error().text);
    if (*kind) {
      auto it = std::ranges::find(kind_names, **kind, &std::pair<std::string_view, Kind>::first);
      if (it == kind_names.end() || (it->second == Kind::menu && !allow_menu))
        return error("unknown item kind " + ja::describe(json(**kind)));
      node->kind = it->second;
    } else if (d.contains("item")) {
      node->kind = Kind::predefined;
    } else if (d.contains("items")) {
      node->kind = Kind::submenu;
    } else if (d.contains("checked")) {
      node->kind = Kind::check;
    } else if (d.contains("icon")) {
      node->kind = Kind::icon;
    } else {
      node->kind = Kind::normal;
    }

    auto id = member<std::string>(d, "id");
    auto text = member<std::string>(d, "text");
    auto enabled = member<bool>(d, "enabled");
    auto checked = member<bool>(d, "checked");
    auto accelerator = member<std::string>(d, "accelerator");
    auto icon = member<ResourceId>(d, "icon");
    auto item = member<std::string>(d, "item");
    if (!id) return error(id.error().text);
    if (!text) return error(text.error().text);
    if (!enabled) return error(enabled.error().text);
    if (!checked) return error(checked.error().text);
    if (!accelerator) return error(accelerator.error().text);
    if (!icon) return error(icon.error().text);
    if (!item) return error(item.error().text);

    node->id = id->value_or("");
    node->text = text->value_or("");
    node->enabled = enabled->value_or(true);
    node->checked = checked->value_or(false);
    if (auto ok = check_accelerator(*accelerator); !ok) return error(ok.error().text);
    node->accelerator = *accelerator;
    if (*icon) {
      auto image = image_of(call_, **icon);
      if (!image) return std::unexpected(image.error());
      node->icon = std::move(*image);
    }
    if (node->kind == Kind::predefined) {
      if (!*item) return error("`item`: a predefined item needs the name of a standard item");
      auto standard = standard_item_named(**item);
      if (!standard) return error("`item`: unknown standard item " + ja::describe(json(**item)));
      node->item = *standard;
    }
    if (node->kind == Kind::separator) {
      node->kind = Kind::predefined;
      node->item = StandardItem::separator;
    }
    if (node->holds_items()) {
      if (auto it = d.find("items"); it != d.end() && !it->is_null()) {
        auto children = make_list(*it, facility, depth + 1);
        if (!children) return std::unexpected(children.error());
        node->items = std::move(*children);
      }
    }
    if (auto it = d.find("onEvent"); it != d.end() && !it->is_null()) {
      node->channel = Channel::from_value(call_, *it);
      if (!node->channel) return error("`onEvent`: not a channel");
    }
    node->facility = facility;
    node->rid = table->add(node);
    if (node->id.empty()) node->id = "item-" + std::to_string(node->rid);
    return node;
  }

  // One descriptor or an array of them.
  support::Result<std::vector<std::shared_ptr<MenuNode>>> make_list(const json& items, MenuFacility* facility,
                                                                    std::size_t depth) {
    std::vector<std::shared_ptr<MenuNode>> out;
    if (items.is_object()) items_ = json::array({items});
    const json& list = items.is_object() ? items_ : items;
    if (!list.is_array()) return error(ja::invalid_type(items, "an item descriptor or a sequence of them"));
    for (const json& d : list) {
      auto node = make(d, facility, false, depth);
      if (!node) return std::unexpected(node.error());
      out.push_back(std::move(*node));
    }
    return out;
  }

 private:
  support::Error failure(std::string reason) const { return {ja::args_error(call_.command(), key_, reason)}; }
  std::unexpected<support::Error> error(std::string reason) const { return std::unexpected(failure(std::move(reason))); }

  Invoke& call_;
  std::string_view key_;
  json items_;
};

support::Result<std::shared_ptr<MenuNode>> node_of(Invoke& call, ResourceId rid) {
  return call.app().resources(call.window_label())->get_as<MenuNode>(rid);
}

// The item `rid` when it is of one of `kinds`; else "menu item {rid} {what}".
support::Result<std::shared_ptr<MenuNode>> item_of(Invoke& call, ResourceId rid, std::initializer_list<Kind> kinds,
                                                   std::string_view what) {
  auto node = node_of(call, rid);
  if (!node) return node;
  if (std::ranges::find(kinds, (*node)->kind) == kinds.end())
    return fail("menu item " + std::to_string(rid) + " " + std::string(what));
  return node;
}

constexpr std::initializer_list<Kind> texted{Kind::normal, Kind::check, Kind::icon, Kind::submenu};

std::string window_place(std::string_view label) { return "window:" + std::string(label); }
std::string popup_place(std::string_view label) { return "popup:" + std::string(label); }

// The framework's default menu: the standard items a desktop program's bar starts with.
json default_menu() {
  auto pre = [](const char* item) { return json{{"item", item}}; };
  return json{{"kind", "menu"},
              {"items",
               json::array({json{{"text", "&File"}, {"items", json::array({pre("close_window"), pre("quit")})}},
                            json{{"text", "&Edit"},
                                 {"items", json::array({pre("undo"), pre("redo"), pre("separator"), pre("cut"),
                                                        pre("copy"), pre("paste"), pre("separator"),
                                                        pre("select_all")})}},
                            json{{"text", "&View"}, {"items", json::array({pre("fullscreen")})}},
                            json{{"text", "&Window"}, {"items", json::array({pre("minimize"), pre("maximize")})}},
                            json{{"text", "&Help"}, {"items", json::array({pre("about")})}}})}};
}

}  // namespace

std::optional<StandardItem> standard_item_named(std::string_view name) {
  std::string key;
  for (char c : name)
    if (c != '_') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto [n, item] : standard_names)
    if (n == key) return item;
  return std::nullopt;
}

void MenuNode::close() {
  if (facility) facility->closed(*this);
}

support::Result<void> MenuFacility::start(App& app) {
  app_ = WeakApp(app);
  app.set_page_menu_handler([this](App& a, const std::string& id) { chosen(a, id); });
  return {};
}

support::Result<std::shared_ptr<MenuNode>> MenuFacility::menu_of(Invoke& call, ResourceId rid) const {
  auto node = node_of(call, rid);
  if (!node) return node;
  if (!(*node)->holds_items()) return fail("resource " + std::to_string(rid) + " is not a menu");
  return node;
}

void MenuFacility::add_entries(const std::string& place, const MenuNode& node, const std::optional<Channel>& channel,
                               std::vector<MenuEntry>& out, std::size_t depth) {
  for (const auto& child : node.items) {
    const MenuNode& n = *child;
    switch (n.kind) {
      case Kind::menu: break;
      case Kind::separator: out.push_back(MenuEntry::separator()); break;
      case Kind::predefined: {
        MenuEntry e = MenuEntry::std_item(n.item);
        if (n.item == StandardItem::about) {
          if (auto app = app_ ? app_->lock() : std::nullopt) {
            e.about.name = app->context().product_name;
            e.about.version = app->context().version;
          }
        }
        out.push_back(std::move(e));
        break;
      }
      case Kind::submenu: {
        std::vector<MenuEntry> children;
        if (depth + 1 < max_menu_depth) add_entries(place, n, n.channel ? n.channel : channel, children, depth + 1);
        MenuEntry e = MenuEntry::submenu(n.text, std::move(children));
        e.enabled = n.enabled;
        out.push_back(std::move(e));
        break;
      }
      case Kind::normal:
      case Kind::check:
      case Kind::icon: {
        const std::string native = std::string(page_item_prefix) + std::to_string(++next_id_);
        targets_[native] = Target{child, n.channel ? n.channel : channel};
        places_[place].ids.push_back(native);
        MenuEntry e = MenuEntry::item(native, n.text, n.accelerator);
        e.enabled = n.enabled;
        if (n.kind == Kind::check) e.checked = n.checked;
        if (n.kind == Kind::icon || n.icon) e.icon = n.icon;
        out.push_back(std::move(e));
        break;
      }
    }
  }
}

std::vector<MenuEntry> MenuFacility::entries(const std::string& place, const MenuNode& root) {
  drop_ids(places_[place]);
  std::vector<MenuEntry> out;
  add_entries(place, root, root.channel, out, 0);
  return out;
}

void MenuFacility::drop_ids(Place& place) {
  for (const auto& id : place.ids) targets_.erase(id);
  place.ids.clear();
}

support::Result<void> MenuFacility::show(const std::string& place, const std::shared_ptr<MenuNode>& root, Apply apply) {
  // Another menu at the same place goes without being taken away: the new one replaces it.
  auto entries_now = entries(place, *root);
  if (apply) {
    if (auto r = apply(entries_now); !r) {
      forget(place);
      return r;
    }
  }
  Place& p = places_[place];
  p.root = root;
  p.apply = std::move(apply);
  return {};
}

void MenuFacility::forget(const std::string& place) {
  auto it = places_.find(place);
  if (it == places_.end()) return;
  drop_ids(it->second);
  places_.erase(it);
}

void MenuFacility::refresh() {
  std::vector<std::string> names;
  for (const auto& [name, p] : places_)
    if (p.apply) names.push_back(name);
  for (const auto& name : names) {
    auto it = places_.find(name);
    if (it == places_.end()) continue;
    auto root = it->second.root.lock();
    if (!root) continue;
    Apply apply = it->second.apply;
    (void)apply(entries(name, *root));  // a change that cannot be shown leaves the old menu there
  }
}

void MenuFacility::closed(const MenuNode& node) {
  std::vector<std::pair<std::string, Apply>> gone;
  for (auto& [name, p] : places_) {
    auto root = p.root.lock();
    if (root && root.get() == &node) gone.emplace_back(name, p.apply);
  }
  for (auto& [name, apply] : gone) {
    forget(name);
    if (apply) (void)apply(std::nullopt);
  }
}

void MenuFacility::chosen(const App& app, const std::string& native_id) {
  auto it = targets_.find(native_id);
  if (it == targets_.end()) return;
  auto node = it->second.node.lock();
  const std::optional<Channel> channel = it->second.channel;
  if (!node) return;
  if (channel) channel->send(app, json{{"id", node->id}});
  if (node->kind == Kind::check) {
    node->checked = !node->checked;
    // Shown again once the native menu is done with the choice (it may be rebuilt meanwhile).
    app.run_on_main([weak = WeakApp(app)] {
      if (auto a = weak.lock())
        if (auto* menus = a->plugin<MenuFacility>()) menus->refresh();
    });
  }
}

CommandTable MenuFacility::commands() {
  auto changed = [this](CommandResult r) {
    if (r) refresh();
    return r;
  };
  auto add_at = [this, changed](Invoke& call, ResourceId rid, const json& items,
                                std::function<std::size_t(std::size_t)> where) -> CommandResult {
    auto menu = menu_of(call, rid);
    if (!menu) return std::unexpected(menu.error());
    auto& list = (*menu)->items;
    const std::size_t at = where(list.size());
    if (at > list.size())
      return fail("position " + std::to_string(at) + " is past the end of the menu (" + std::to_string(list.size()) +
                  " items)");
    Maker maker(call, "items");
    auto nodes = maker.make_list(items, this, 1);
    if (!nodes) return std::unexpected(nodes.error());
    for (const auto& n : *nodes) {
      if (contains(*n, menu->get())) return fail("a menu cannot be put inside itself");
      if (height(*n) + 2 > max_menu_depth)
        return fail("menus nest deeper than " + std::to_string(max_menu_depth) + " levels");
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), nodes->begin(), nodes->end());
    return changed(nullptr);
  };

  CommandTable t;
  t.push_back(command("new", [this](Invoke& call) -> CommandResult {
    Maker maker(call, "items");
    json d = call.args().is_object() ? call.args() : json::object();
    // Without a kind, `new` makes a menu unless the arguments describe an item.
    if (!d.contains("kind") && !d.contains("text") && !d.contains("item") && !d.contains("checked") &&
        !d.contains("icon"))
      d["kind"] = "menu";
    auto node = maker.make(d, this, true, 0);
    if (!node) return std::unexpected(node.error());
    return json{{"rid", (*node)->rid}, {"id", (*node)->id}};
  }));
  t.push_back(command("create_default", [this](Invoke& call, DefaultArgs a) -> CommandResult {
    Maker maker(call, "onEvent");
    json d = default_menu();
    if (a.on_event) d["onEvent"] = *a.on_event;
    auto node = maker.make(d, this, true, 0);
    if (!node) return std::unexpected(node.error());
    return json{{"rid", (*node)->rid}, {"id", (*node)->id}};
  }));
  t.push_back(command("append", [add_at](Invoke& call, ItemsArgs a) -> CommandResult {
    return add_at(call, a.rid, a.items, [](std::size_t n) { return n; });
  }));
  t.push_back(command("prepend", [add_at](Invoke& call, ItemsArgs a) -> CommandResult {
    return add_at(call, a.rid, a.items, [](std::size_t) { return std::size_t{0}; });
  }));
  t.push_back(command("insert", [add_at](Invoke& call, InsertArgs a) -> CommandResult {
    return add_at(call, a.rid, a.items, [p = a.position](std::size_t) { return p; });
  }));
  t.push_back(command("remove", [this, changed](Invoke& call, RemoveArgs a) -> CommandResult {
    auto menu = menu_of(call, a.rid);
    if (!menu) return std::unexpected(menu.error());
    auto item = node_of(call, a.item);
    if (!item) return std::unexpected(item.error());
    auto& list = (*menu)->items;
    auto it = std::ranges::find(list, *item);
    if (it == list.end()) return fail("menu item " + std::to_string(a.item) + " is not in menu " + std::to_string(a.rid));
    list.erase(it);
    return changed(nullptr);
  }));
  t.push_back(command("remove_at", [this, changed](Invoke& call, PositionArgs a) -> CommandResult {
    auto menu = menu_of(call, a.rid);
    if (!menu) return std::unexpected(menu.error());
    auto& list = (*menu)->items;
    if (a.position >= list.size()) return nullptr;
    auto node = list[a.position];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(a.position));
    auto r = changed(nullptr);
    if (!r) return r;
    return describe(*node);
  }));
  t.push_back(command("items", [this](Invoke& call, RidArgs a) -> CommandResult {
    auto menu = menu_of(call, a.rid);
    if (!menu) return std::unexpected(menu.error());
    json out = json::array();
    for (const auto& n : (*menu)->items) out.push_back(describe(*n));
    return out;
  }));
  t.push_back(command("get", [this](Invoke& call, GetArgs a) -> CommandResult {
    auto menu = menu_of(call, a.rid);
    if (!menu) return std::unexpected(menu.error());
    // Breadth first: an item of the menu itself before one of its submenus.
    std::vector<const MenuNode*> level{menu->get()};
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
  }));
  t.push_back(command("text", [](Invoke& call, RidArgs a) -> CommandResult {
    auto node = item_of(call, a.rid, {Kind::normal, Kind::check, Kind::icon, Kind::submenu, Kind::predefined}, "has no text");
    if (!node) return std::unexpected(node.error());
    if ((*node)->kind == Kind::predefined) return plain(standard_item_text((*node)->item).label);
    return (*node)->text;
  }));
  t.push_back(command("set_text", [changed](Invoke& call, TextArgs a) -> CommandResult {
    auto node = item_of(call, a.rid, texted, "has no text that can be changed");
    if (!node) return std::unexpected(node.error());
    (*node)->text = std::move(a.text);
    return changed(nullptr);
  }));
  t.push_back(command("is_enabled", [](Invoke& call, RidArgs a) -> CommandResult {
    auto node = item_of(call, a.rid, texted, "cannot be enabled or disabled");
    if (!node) return std::unexpected(node.error());
    return (*node)->enabled;
  }));
  t.push_back(command("set_enabled", [changed](Invoke& call, EnabledArgs a) -> CommandResult {
    auto node = item_of(call, a.rid, texted, "cannot be enabled or disabled");
    if (!node) return std::unexpected(node.error());
    (*node)->enabled = a.enabled;
    return changed(nullptr);
  }));
  t.push_back(command("is_checked", [](Invoke& call, RidArgs a) -> CommandResult {
    auto node = item_of(call, a.rid, {Kind::check}, "is not a check item");
    if (!node) return std::unexpected(node.error());
    return (*node)->checked;
  }));
  t.push_back(command("set_checked", [changed](Invoke& call, CheckedArgs a) -> CommandResult {
    auto node = item_of(call, a.rid, {Kind::check}, "is not a check item");
    if (!node) return std::unexpected(node.error());
    (*node)->checked = a.checked;
    return changed(nullptr);
  }));
  t.push_back(command("set_accelerator", [changed](Invoke& call, AcceleratorArgs a) -> CommandResult {
    auto node = item_of(call, a.rid, {Kind::normal, Kind::check, Kind::icon}, "cannot have an accelerator");
    if (!node) return std::unexpected(node.error());
    if (auto ok = check_accelerator(a.accelerator); !ok)
      return fail(ja::args_error("set_accelerator", "accelerator", ok.error().text));
    (*node)->accelerator = std::move(a.accelerator);
    return changed(nullptr);
  }));
  t.push_back(command("set_icon", [changed](Invoke& call, IconArgs a) -> CommandResult {
    auto node = item_of(call, a.rid, {Kind::normal, Kind::icon}, "cannot have an icon");
    if (!node) return std::unexpected(node.error());
    std::optional<Image> icon;
    if (a.icon) {
      auto image = image_of(call, *a.icon);
      if (!image) return std::unexpected(image.error());
      icon = std::move(*image);
    }
    (*node)->icon = std::move(icon);
    return changed(nullptr);
  }));
  t.push_back(command("popup", [this](Invoke& call, PopupArgs a) -> CommandResult {
    auto menu = menu_of(call, a.rid);
    if (!menu) return std::unexpected(menu.error());
    std::optional<Position> at;
    if (a.at) {
      const json& p = *a.at;
      if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() || !p["y"].is_number())
        return fail(ja::args_error("popup", "at", ja::invalid_type(p, "a position {x, y}")));
      const double x = p["x"].get<double>(), y = p["y"].get<double>();
      if (!(x >= -1e6 && x <= 1e6 && y >= -1e6 && y <= 1e6))
        return fail(ja::args_error("popup", "at", ja::invalid_value(p, "a position inside the window")));
      at = Position{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
    }
    const std::string label = call.window_label();
    const std::string place = popup_place(label);
    auto entries_now = entries(place, **menu);
    places_[place].root = *menu;
    auto r = call.app().popup_menu(label, entries_now, at);
    if (!r) {
      forget(place);
      return std::unexpected(r.error());
    }
    return nullptr;
  }));
  t.push_back(command("set_as_window_menu", [this](Invoke& call, RidArgs a) -> CommandResult {
    auto menu = menu_of(call, a.rid);
    if (!menu) return std::unexpected(menu.error());
    const std::string label = call.window_label();
    App app = call.app();
    auto r = show(window_place(label), *menu, [app, label](const std::optional<std::vector<MenuEntry>>& entries) mutable {
      return app.set_window_menu(label, entries);
    });
    if (!r) return std::unexpected(r.error());
    return nullptr;
  }));
  t.push_back(command("set_as_app_menu", [this](Invoke& call, RidArgs a) -> CommandResult {
    auto menu = menu_of(call, a.rid);
    if (!menu) return std::unexpected(menu.error());
    App app = call.app();
    auto r = show("app", *menu, [app](const std::optional<std::vector<MenuEntry>>& entries) mutable {
      // Taken away: the application's own menu comes back.
      return app.show_page_menu(entries);
    });
    if (!r) return std::unexpected(r.error());
    return nullptr;
  }));
  for (const char* name : {"set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"})
    t.push_back(command(name, [](Invoke& call) -> CommandResult {
      return fail("`" + call.command() + "` is not supported on this platform");
    }));
  return t;
}

std::unique_ptr<Plugin> make_menu() { return std::make_unique<MenuFacility>(); }

}  // namespace fw::facilities
