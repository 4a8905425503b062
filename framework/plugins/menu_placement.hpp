// Where the menu plugin's menus are shown, and what their native items stand for.
//
// A place names one spot a menu can be shown at: "window:<label>" (a window's menu bar),
// "popup:<label>" (its context menu), "app" (the application menu), "tray:<id>" (a tray's menu).
// Each place holds the root shown there and the native ids given to its items; a native id
// (page_item_prefix…) stands for its menu node and the channel its choice goes to until its place
// is shown again or let go. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/channel.hpp"
#include "framework/core/menu.hpp"
#include "support/common/result.hpp"

namespace fw::plugins {

class MenuNode;

class MenuPlacements {
 public:
  // Shows a place's entries, or takes them away (nullopt); the error is the backend's.
  using Apply = std::function<support::Result<void>(const std::optional<std::vector<MenuEntry>>&)>;

  // What a native id stands for: the node, and the channel its choice goes to.
  struct Item {
    std::shared_ptr<MenuNode> node;
    std::optional<Channel> channel;
  };

  // The application's name and version, which About items show.
  void set_about(std::string name, std::string version);

  // Shows `root` at `place` through `apply`, now and after every refresh(). Another menu at the
  // place is replaced without being taken away. When apply fails, nothing is left at the place.
  support::Result<void> show(const std::string& place, const std::shared_ptr<MenuNode>& root, Apply apply);
  // The entries of `root` to be shown once at `place` (a context menu): its items answer until the
  // place is shown again or forgotten; later changes are not shown there.
  std::vector<MenuEntry> show_once(const std::string& place, const std::shared_ptr<MenuNode>& root);
  // Stops showing whatever is at `place`, without calling its apply.
  void forget(const std::string& place);
  // Shows the menu of every place with an apply again, as it is now; a place whose apply fails
  // keeps what it showed.
  void refresh();
  // `root` was closed: every place showing it is forgotten, then taken away (apply(nullopt)).
  void closed(const MenuNode& root);
  // What `native_id` stands for; none when it names no item, or one that has gone.
  std::optional<Item> item(const std::string& native_id) const;

  // The native entries of `root`, their ids registered under `place` in place of those it had.
  std::vector<MenuEntry> entries(const std::string& place, const MenuNode& root);

 private:
  struct Target {
    std::weak_ptr<MenuNode> node;
    std::optional<Channel> channel;
  };
  struct Place {
    std::weak_ptr<MenuNode> root;
    Apply apply;  // none: shown once
    std::vector<std::string> ids;
  };

  void drop_ids(Place& place);
  void add_entries(const std::string& place, const MenuNode& node, const std::optional<Channel>& channel,
                   std::vector<MenuEntry>& out, std::size_t depth);

  std::optional<std::string> about_name_, about_version_;
  std::map<std::string, Place, std::less<>> places_;
  std::map<std::string, Target, std::less<>> targets_;
  std::uint64_t next_id_ = 0;
};

}  // namespace fw::plugins
