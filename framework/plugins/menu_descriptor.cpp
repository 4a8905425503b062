/*
 * Turns the JSON descriptors a page sends into MenuNode trees, and nodes back into JSON. make()
 * checks one descriptor and fills a node, and make_list() calls it for each child, so the two
 * recurse down a menu together. A node enters the window's resource table only after its children
 * and its own members have passed. The rids added are gathered in added_, and the destructor takes
 * those nodes out again unless keep() has emptied the list first.
 */
#include "framework/plugins/menu_descriptor.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "framework/core/accelerator.hpp"
#include "framework/core/channel.hpp"
#include "framework/plugins/image.hpp"
#include "support/json_args/json_args.hpp"

namespace fw::plugins {
namespace {

using nlohmann::json;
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

// Keys are lower case without underscores, because standard_item_named() folds a name that way
// before it looks here; a key such as "select_all" would never match.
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
    // Skips the mark and copies what follows it, so "&File" gives "File" and "A && B" gives "A &
    // B". A lone "&" at the very end marks nothing and is kept.
    if (label[i] == '&' && i + 1 < label.size()) ++i;
    out += label[i];
  }
  return out;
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

support::Result<void> check_accelerator(const std::optional<std::string>& accelerator) {
  if (accelerator) {
    SUPPORT_TRY(parse_accelerator(*accelerator));
  }
  return {};
}

std::string text_of(const MenuNode& node) {
  // A predefined item's text comes from its standard label, so a `text` given in its descriptor is
  // not what the page reads back.
  if (node.kind == Kind::predefined) return plain(standard_item_text(node.item).label);
  return node.text;
}

json describe(const MenuNode& n) {
  json out = {{"rid", n.rid}, {"id", n.id}, {"kind", kind_name(n.kind)}};
  // make() stores a separator as a predefined node, so one made from a descriptor goes past this
  // line and is described with kind "predefined" and item "separator".
  if (n.kind == Kind::separator || n.kind == Kind::menu) return out;
  out["text"] = text_of(n);
  if (n.kind == Kind::predefined) {
    out["item"] = standard_name(n.item);
    return out;
  }
  out["enabled"] = n.enabled;
  if (n.kind == Kind::check) out["checked"] = n.checked;
  if (n.kind != Kind::submenu) out["accelerator"] = n.accelerator ? json(*n.accelerator) : json(nullptr);
  return out;
}

// Only the outermost level names its kind. kind() reads the entries with `items` as submenus and
// those with `item` as predefined items.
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

// --- NodeMaker ---

NodeMaker::NodeMaker(Invoke& call, std::string_view key, MenuPlugin* plugin)
    : call_(call), key_(key), plugin_(plugin), table_(call.app().resources(call.window_label())) {}

NodeMaker::~NodeMaker() {
  for (const ResourceId rid : added_) (void)table_->take(rid);
}

std::unexpected<support::Error> NodeMaker::error(std::string reason) const {
  return support::fail(ja::args_error(call_.command(), key_, reason));
}

// Member `name` of descriptor `d` as T (absent or null: nullopt); the reason names the member.
template <class T>
support::Result<std::optional<T>> NodeMaker::member(const json& d, std::string_view name) const {
  auto it = d.find(name);
  if (it == d.end()) return std::optional<T>{};
  auto v = ja::Decode<std::optional<T>>::from(*it);
  if (!v) return error("`" + std::string(name) + "`: " + v.error().text);
  return std::move(*v);
}

support::Result<std::shared_ptr<MenuNode>> NodeMaker::existing(const json& d) {
  SUPPORT_TRY_ASSIGN(auto rid, member<ResourceId>(d, "rid"));
  if (!rid) return error("`rid`: missing");
  SUPPORT_TRY_ASSIGN(auto node, table_->get_as<MenuNode>(*rid));
  // Submenus may be added by rid but menus may not: MenuPlacements::add_entries() skips a node of
  // kind menu among the items, so it would never show.
  if (node->kind == Kind::menu) return error("a menu cannot be an item; use a submenu");
  return node;
}

// The descriptor's kind; without one, what its members describe.
support::Result<Kind> NodeMaker::kind(const json& d, bool allow_menu) const {
  SUPPORT_TRY_ASSIGN(auto name, member<std::string>(d, "kind"));
  if (name) {
    auto it = std::ranges::find(kind_names, *name, &std::pair<std::string_view, Kind>::first);
    if (it == kind_names.end() || (it->second == Kind::menu && !allow_menu))
      return error("unknown item kind " + ja::describe(json(*name)));
    return it->second;
  }
  // Presence alone decides, in this order, so {"checked": false} is a check item, and {"checked":
  // true, "icon": 7} is one too, with an icon. A menu is never inferred: {"items": []} gives a
  // submenu even where a menu is allowed.
  if (d.contains("item")) return Kind::predefined;
  if (d.contains("items")) return Kind::submenu;
  if (d.contains("checked")) return Kind::check;
  if (d.contains("icon")) return Kind::icon;
  return Kind::normal;
}

support::Result<std::shared_ptr<MenuNode>> NodeMaker::make(const json& d, bool allow_menu, std::size_t depth) {
  if (!d.is_object()) return error(ja::invalid_type(d, "an item descriptor"));
  // Checked before anything is built, so the recursion through make_list() ends even for very
  // deeply nested input; each `items` level adds one to depth.
  if (depth > max_menu_depth) return error("menus nest deeper than " + std::to_string(max_menu_depth) + " levels");
  // Only a sole `rid` refers to an existing item. With another member beside it, a new node is
  // made and `rid` is not read.
  if (d.size() == 1 && d.contains("rid")) return existing(d);

  auto node = std::make_shared<MenuNode>();
  SUPPORT_TRY_ASSIGN(node->kind, kind(d, allow_menu));
  SUPPORT_TRY_ASSIGN(auto id, member<std::string>(d, "id"));
  SUPPORT_TRY_ASSIGN(auto text, member<std::string>(d, "text"));
  SUPPORT_TRY_ASSIGN(auto enabled, member<bool>(d, "enabled"));
  SUPPORT_TRY_ASSIGN(auto checked, member<bool>(d, "checked"));
  SUPPORT_TRY_ASSIGN(node->accelerator, member<std::string>(d, "accelerator"));
  SUPPORT_TRY_ASSIGN(auto icon, member<ResourceId>(d, "icon"));
  SUPPORT_TRY_ASSIGN(auto item, member<std::string>(d, "item"));
  node->id = id.value_or("");
  node->text = text.value_or("");
  node->enabled = enabled.value_or(true);
  node->checked = checked.value_or(false);
  if (auto ok = check_accelerator(node->accelerator); !ok) return error(ok.error().text);
  if (icon) {
    SUPPORT_TRY_ASSIGN(node->icon, image_of(call_, *icon));
  }

  if (node->kind == Kind::predefined) {
    if (!item) return error("`item`: a predefined item needs the name of a standard item");
    auto standard = standard_item_named(*item);
    if (!standard) return error("`item`: unknown standard item " + ja::describe(json(*item)));
    node->item = *standard;
  }
  // Comes after the check for `item` because a separator needs none.
  if (node->kind == Kind::separator) {
    node->kind = Kind::predefined;
    node->item = StandardItem::separator;
  }
  if (node->holds_items()) {
    if (auto it = d.find("items"); it != d.end() && !it->is_null()) {
      // The children get this node's address as their parent before the node itself has a rid. If
      // a later step fails, those already in the table leave with the maker.
      SUPPORT_TRY_ASSIGN(node->items, make_list(*it, depth + 1, node.get()));
    }
  }
  if (auto it = d.find("onEvent"); it != d.end() && !it->is_null()) {
    node->channel = Channel::from_value(call_, *it);
    if (!node->channel) return error("`onEvent`: not a channel");
  }
  node->plugin = plugin_;
  node->table = table_;
  // Comes after everything that can be refused. Adding the node after its children makes its rid
  // the last in added_, which make_list() relies on.
  node->rid = table_->add(node);
  added_.push_back(node->rid);
  // The default id needs the rid, so it is set after add(); rid 12 gives "item-12". An empty `id`
  // from the page counts as none.
  if (node->id.empty()) node->id = "item-" + std::to_string(node->rid);
  return node;
}

support::Result<std::vector<std::shared_ptr<MenuNode>>> NodeMaker::make_list(const json& items, std::size_t depth,
                                                                             MenuNode* parent) {
  if (items.is_object()) return make_list(json::array({items}), depth, parent);
  if (!items.is_array()) return error(ja::invalid_type(items, "an item descriptor or a sequence of them"));
  std::vector<std::shared_ptr<MenuNode>> out;
  for (const json& d : items) {
    const std::size_t made_before = added_.size();
    SUPPORT_TRY_ASSIGN(auto node, make(d, false, depth));
    // Tells a new node from an existing one: existing() adds nothing to added_, so an item named
    // by {rid} keeps the made_in it had. If a submenu's two items get rids 5 and 6 and the submenu
    // gets 7, added_ ends in 7 when make() returns the submenu, and only 7 is given this parent; 5
    // and 6 got theirs in the inner call.
    if (added_.size() > made_before && added_.back() == node->rid) node->made_in = parent;
    out.push_back(std::move(node));
  }
  return out;
}

}  // namespace fw::plugins
