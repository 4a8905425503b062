/*
 * Handles the page commands that open an address or show files in the file manager. For an
 * address, the scopes of the caller's grants and of the plugin are merged, the address is checked
 * against them, and only then does the backend open it. For files, the paths are checked and
 * grouped by folder first, and each group is then handed to the backend.
 */
#include "src/config/opener.hpp"

#include <algorithm>
#include <filesystem>

#include "src/config/link_script.hpp"
#include "support/glob/glob.hpp"
#include "support/json_args/json_args.hpp"

namespace velvix::config {
namespace {

namespace ja = support::json_args;

}  // namespace

// Allow and deny entries are collected side by side without weighing one against the other;
// check_url_scope does that. A grant that names no scope, or one missing from the tables, adds
// nothing.
fw::Scope opener_scope(const fw::AccessTables& tables, const std::vector<fw::Grant>& grants) {
  fw::Scope scope;
  auto add = [&](const fw::Scope& s) {
    scope.allow.insert(scope.allow.end(), s.allow.begin(), s.allow.end());
    scope.deny.insert(scope.deny.end(), s.deny.begin(), s.deny.end());
  };
  for (const fw::Grant& g : grants) {
    if (!g.scope) continue;
    if (auto it = tables.command_scopes.find(*g.scope); it != tables.command_scopes.end()) add(it->second);
  }
  if (auto it = tables.plugin_scopes.find("opener"); it != tables.plugin_scopes.end()) add(it->second);
  return scope;
}

bool url_entry_matches(const nlohmann::json& entry, std::string_view url, const std::optional<std::string>& with) {
  if (!entry.is_object()) return false;
  auto pattern = entry.find("url");
  if (pattern == entry.end() || !pattern->is_string()) return false;  // a path entry, or malformed
  if (!support::glob::matches(pattern->get_ref<const std::string&>(), url)) return false;
  auto app = entry.find("app");
  if (app == entry.end() || app->is_null()) return !with.has_value();
  if (app->is_boolean()) return app->get<bool>();
  if (app->is_string()) return with && *with == app->get_ref<const std::string&>();
  return false;
}

support::Result<void> check_url_scope(const fw::Scope& scope, std::string_view url,
                                      const std::optional<std::string>& with) {
  auto matches = [&](const nlohmann::json& e) { return url_entry_matches(e, url, with); };
  // Deny wins over allow, and an address that no entry mentions is refused, so an empty scope
  // allows nothing.
  if (std::ranges::none_of(scope.deny, matches) && std::ranges::any_of(scope.allow, matches)) return {};
  std::string text = "Not allowed to open url " + std::string(url);
  if (with) text += " with " + *with;
  return support::fail(text);
}

// One bad path fails the whole request, so no folder is shown for a list that is only partly
// usable. Groups keep the order in which their folders first appear, and an empty list gives no
// groups.
support::Result<std::vector<RevealGroup>> group_for_reveal(const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  std::vector<RevealGroup> groups;
  for (const std::string& p : paths) {
    const fs::path path(p);
    const fs::path parent = path.parent_path();
    // The root, or an empty path, has no parent folder to show.
    if (p.empty() || !path.has_relative_path()) return support::fail("Path doesn't have a parent: " + p);
    // Only an existing absolute path can be handed to the file manager.
    std::error_code ec;
    if (!path.is_absolute() || !fs::exists(path, ec))
      return support::fail("Failed to convert path '" + p + "' to ITEMIDLIST");
    // Normalizing lets different spellings of a folder share a group: /srv/b/x and /srv/a/../b/z
    // both fall under /srv/b. The items keep the spelling they came with.
    const std::string folder = parent.lexically_normal().string();
    auto g = std::ranges::find(groups, folder, &RevealGroup::folder);
    if (g == groups.end()) groups.push_back({folder, {p}});
    else g->items.push_back(p);
  }
  return groups;
}

std::vector<std::string> Opener::init_scripts() const { return {std::string(link_script)}; }

// True means the name was recognized and the call has been answered, whether resolved or rejected;
// false leaves it unanswered for the caller to deal with. Each branch must therefore answer
// exactly once before returning true.
bool Opener::command(fw::Invoke& invoke) {
  const std::string& name = invoke.name();
  if (name == "open_url") {
    auto url = ja::required<std::string>(invoke.args(), name, "url");
    if (!url) return invoke.reject(url.error().text), true;
    auto with = ja::optional<std::string>(invoke.args(), name, "with");
    if (!with) return invoke.reject(with.error().text), true;
    const fw::Scope scope = opener_scope(invoke.app().context().acl, invoke.grants());
    // open_url consults no scope itself, so this check has to come before it.
    if (auto allowed = check_url_scope(scope, *url, *with); !allowed) return invoke.reject(allowed.error().text), true;
    auto r = open_url(invoke.app(), *url, *with);
    if (r) invoke.resolve();
    else invoke.reject(r.error().text);
    return true;
  }
  if (name == "reveal_item_in_dir") {
    auto paths = ja::required<std::vector<std::string>>(invoke.args(), name, "paths");
    if (!paths) return invoke.reject(paths.error().text), true;
    auto r = reveal_items_in_dir(invoke.app(), *paths);
    if (r) invoke.resolve();
    else invoke.reject(r.error().text);
    return true;
  }
  return false;
}

support::Result<void> Opener::open_url(fw::App& app, std::string_view url, const std::optional<std::string>& with) {
  // Starting a named application is not offered on this desktop; the mobile "inAppBrowser" option
  // means the default handler.
  if (with && *with != "inAppBrowser") return support::fail("opening with a named application is not supported: " + *with);
  return app.backend().open_uri(url);
}

support::Result<void> Opener::reveal_items_in_dir(fw::App& app, const std::vector<std::string>& paths) {
  auto groups = group_for_reveal(paths);
  if (!groups) return std::unexpected(groups.error());
  // The first folder that fails ends the loop; folders already shown stay open.
  for (const RevealGroup& g : *groups)
    if (auto r = app.backend().reveal_items(g.folder, g.items); !r) return r;
  return {};
}

}  // namespace velvix::config
