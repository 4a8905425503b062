// The opener plugin ("plugin:opener|…"): opens addresses with the system's default handler
// (open_url, checked against the opener's scope from the access tables), shows files in the file
// manager (reveal_item_in_dir), and adds the external-link script to every page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/acl.hpp"
#include "framework/core/plugin.hpp"
#include "support/common/result.hpp"

namespace velvix {

// The opener's scope for one call: the per-command scopes the applying grants name, then the
// opener's plugin-wide scope.
fw::Scope opener_scope(const fw::AccessTables& tables, const std::vector<fw::Grant>& grants);

// Whether one scope entry covers opening `url` with `with`: an address entry ({"url": glob,
// "app"?: absent | true | false | name}) whose pattern matches the whole url and whose app rule
// permits `with` (absent: only no application; true: any; false: none; a name: exactly that name).
bool url_entry_matches(const nlohmann::json& entry, std::string_view url, const std::optional<std::string>& with);

// Nothing, or the refusal "Not allowed to open url {url}" (+ " with {app}" when one was named).
support::Result<void> check_url_scope(const fw::Scope& scope, std::string_view url,
                                      const std::optional<std::string>& with);

// The folders and items reveal_item_in_dir shows, grouped by folder in order of first appearance;
// or the error for the first path without a parent or that cannot be shown.
struct RevealGroup {
  std::string folder;
  std::vector<std::string> items;
};
support::Result<std::vector<RevealGroup>> group_for_reveal(const std::vector<std::string>& paths);

class Opener final : public fw::Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  std::vector<std::string> init_scripts() const override;
  fw::CommandTable commands() override;

  // Opens `url` with the system's default application for it (no scope check: for the program's
  // own code). "inAppBrowser" means the default application too.
  support::Result<void> open_url(fw::App& app, std::string_view url, const std::optional<std::string>& with);
};

}  // namespace velvix
