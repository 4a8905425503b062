// Item descriptors of the menu plugin: reading a page's descriptors (see menu.hpp) into menu
// nodes, and describing nodes back to the page.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/invoke.hpp"
#include "framework/plugins/menu.hpp"
#include "support/common/result.hpp"

namespace fw::plugins {

// Makes nodes from the descriptors of one call, as resources of the calling window. A descriptor's
// own faults are reported as the call's argument `key`; those of the resources it names as they are.
class NodeMaker {
 public:
  // The nodes it made enter the calling window's resource table at once; unless keep() is called,
  // they leave it again when the maker goes (a descriptor refused half-way leaves nothing behind).
  NodeMaker(Invoke& call, std::string_view key, MenuPlugin* plugin);
  ~NodeMaker();
  NodeMaker(const NodeMaker&) = delete;
  NodeMaker& operator=(const NodeMaker&) = delete;

  // A node from one descriptor (or {rid} of an existing item); a menu only when `allow_menu`.
  support::Result<std::shared_ptr<MenuNode>> make(const nlohmann::json& d, bool allow_menu, std::size_t depth);
  // One descriptor or an array of them, as items of `parent` (the nodes made here are its own and
  // go when it is closed; existing items put there by {rid} stay the page's).
  support::Result<std::vector<std::shared_ptr<MenuNode>>> make_list(const nlohmann::json& items, std::size_t depth,
                                                                    MenuNode* parent);
  void keep() { added_.clear(); }

 private:
  support::Result<std::shared_ptr<MenuNode>> existing(const nlohmann::json& d);
  support::Result<MenuNode::Kind> kind(const nlohmann::json& d, bool allow_menu) const;
  template <class T>
  support::Result<std::optional<T>> member(const nlohmann::json& d, std::string_view name) const;
  std::unexpected<support::Error> error(std::string reason) const;

  Invoke& call_;
  std::string_view key_;
  MenuPlugin* plugin_;
  std::shared_ptr<ResourceTable> table_;
  std::vector<ResourceId> added_;
};

// The node as the page sees it: {rid, id, kind, text, enabled, checked, accelerator, item}.
nlohmann::json describe(const MenuNode& node);
// The text the page reads: a standard item's label without its "&" mnemonic marks, else the node's own.
std::string text_of(const MenuNode& node);
// Whether `accelerator` (when given) is in the application menu's syntax; the error says why not.
support::Result<void> check_accelerator(const std::optional<std::string>& accelerator);
// The descriptor of the framework's default menu bar.
nlohmann::json default_menu();
// A standard item by name: "select_all", "selectAll", "SelectAll" and "SELECT_ALL" are one.
std::optional<StandardItem> standard_item_named(std::string_view name);

}  // namespace fw::plugins
