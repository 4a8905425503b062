/*
 * Translates menu trees into native entries and remembers, per place, which root is shown there
 * and which native ids its items got. show(), show_once() and refresh() all go through entries(),
 * which replaces the place's ids, and item() later looks a chosen id up in targets_. Places and
 * targets hold their nodes weakly, so showing a menu does not keep it alive.
 */
#include "framework/plugins/menu_placement.hpp"

#include <utility>

#include "framework/plugins/menu.hpp"

namespace fw::plugins {

using Kind = MenuNode::Kind;

void MenuPlacements::set_about(std::string name, std::string version) {
  about_name_ = std::move(name);
  about_version_ = std::move(version);
}

void MenuPlacements::add_entries(const std::string& place, const MenuNode& node, const std::optional<Channel>& channel,
                                 std::vector<MenuEntry>& out, std::size_t depth) {
  for (const auto& child : node.items) {
    const MenuNode& n = *child;
    switch (n.kind) {
      case Kind::menu: break;
      case Kind::separator: out.push_back(MenuEntry::separator()); break;
      case Kind::predefined: {
        MenuEntry e = MenuEntry::std_item(n.item);
        if (n.item == StandardItem::about) {
          if (about_name_) e.about.name = about_name_;
          if (about_version_) e.about.version = about_version_;
        }
        out.push_back(std::move(e));
        break;
      }
      case Kind::submenu: {
        std::vector<MenuEntry> children;
        // The channel passes down from the nearest enclosing menu that has one. The root's items
        // are at depth 0, so a submenu at depth 31 is shown empty; the bound also ends the walk
        // when a submenu contains itself.
        if (depth + 1 < max_menu_depth) add_entries(place, n, n.channel ? n.channel : channel, children, depth + 1);
        MenuEntry e = MenuEntry::submenu(n.text, std::move(children));
        e.enabled = n.enabled;
        out.push_back(std::move(e));
        break;
      }
      case Kind::normal:
      case Kind::check:
      case Kind::icon: {
        // Numbers are not reused, so a late choice from a menu already replaced finds no target
        // instead of another item.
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

std::vector<MenuEntry> MenuPlacements::entries(const std::string& place, const MenuNode& root) {
  // Must come before add_entries(), which appends the new ids to the same list.
  drop_ids(places_[place]);
  std::vector<MenuEntry> out;
  add_entries(place, root, root.channel, out, 0);
  return out;
}

void MenuPlacements::drop_ids(Place& place) {
  for (const auto& id : place.ids) targets_.erase(id);
  place.ids.clear();
}

support::Result<void> MenuPlacements::show(const std::string& place, const std::shared_ptr<MenuNode>& root,
                                           Apply apply) {
  auto entries_now = entries(place, *root);
  if (apply) {
    if (auto r = apply(entries_now); !r) {
      // entries() has already registered the new ids, so a failed apply has to drop them with the
      // place.
      forget(place);
      return r;
    }
  }
  Place& p = places_[place];
  p.root = root;
  p.apply = std::move(apply);
  return {};
}

std::vector<MenuEntry> MenuPlacements::show_once(const std::string& place, const std::shared_ptr<MenuNode>& root) {
  auto entries_now = entries(place, *root);
  Place& p = places_[place];
  p.root = root;
  p.apply = nullptr;
  return entries_now;
}

void MenuPlacements::forget(const std::string& place) {
  auto it = places_.find(place);
  if (it == places_.end()) return;
  // The place's id list is what leads to its targets, so they are dropped before the place is
  // erased.
  drop_ids(it->second);
  places_.erase(it);
}

void MenuPlacements::refresh() {
  // By name, found again each time: an apply may show or forget places meanwhile.
  std::vector<std::string> names;
  for (const auto& [name, p] : places_)
    if (p.apply) names.push_back(name);
  for (const auto& name : names) {
    auto it = places_.find(name);
    if (it == places_.end()) continue;
    auto root = it->second.root.lock();
    if (!root) continue;
    // Copied because the call may forget this place and destroy the function stored in it; the
    // locked root likewise stays alive until the call is over.
    Apply apply = it->second.apply;
    (void)apply(entries(name, *root));  // a change that cannot be shown leaves the old menu there
  }
}

void MenuPlacements::closed(const MenuNode& root) {
  // Gathered first, since forget() erases from places_ and would break the loop over it. Places
  // shown once have no apply and are just forgotten.
  std::vector<std::pair<std::string, Apply>> gone;
  for (auto& [name, p] : places_) {
    auto shown = p.root.lock();
    if (shown && shown.get() == &root) gone.emplace_back(name, p.apply);
  }
  for (auto& [name, apply] : gone) {
    forget(name);
    if (apply) (void)apply(std::nullopt);
  }
}

std::optional<MenuPlacements::Item> MenuPlacements::item(const std::string& native_id) const {
  auto it = targets_.find(native_id);
  if (it == targets_.end()) return std::nullopt;
  auto node = it->second.node.lock();
  if (!node) return std::nullopt;
  return Item{std::move(node), it->second.channel};
}

}  // namespace fw::plugins
