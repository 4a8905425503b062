/*
 * Carries out the page's two opener commands and supplies the link script. An address is matched
 * against the merged scope's deny and allow entries and, once permitted, goes to the app's default
 * handler. Paths to reveal are first checked and grouped by folder as a whole, then shown folder
 * by folder through a chain of asynchronous calls. That chain shares one group list, and the
 * page's call is answered when it ends.
 */
#include "src/services/opener.hpp"

#include <algorithm>
#include <filesystem>

#include "src/services/link_script.hpp"
#include "support/glob/glob.hpp"
#include "support/json_args/json_args.hpp"

namespace velvix {

fw::Scope opener_scope(const fw::AccessTables& tables, const std::vector<fw::Grant>& grants) {
  return tables.merged_scope("opener", grants);
}

bool url_entry_matches(const nlohmann::json& entry, std::string_view url, const std::optional<std::string>& with) {
  if (!entry.is_object()) return false;
  auto pattern = entry.find("url");
  if (pattern == entry.end() || !pattern->is_string()) return false;  // a path entry, or malformed
  // The entry has to cover the address before its app rule counts. An entry for the same address
  // with app "inAppBrowser" then matches only a call whose `with` is exactly that, while one
  // without app matches only a call without `with`.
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
  // Deny wins over allow, and an empty allow list refuses every address because any_of over
  // nothing is false.
  if (std::ranges::none_of(scope.deny, matches) && std::ranges::any_of(scope.allow, matches)) return {};
  std::string text = "Not allowed to open url " + std::string(url);
  if (with) text += " with " + *with;
  return support::fail(text);
}

support::Result<std::vector<RevealGroup>> group_for_reveal(const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  std::vector<RevealGroup> groups;
  // The first bad path fails the whole request, so nothing has been shown by then. An empty list
  // gives no groups and no error.
  for (const std::string& p : paths) {
    const fs::path path(p);
    const fs::path parent = path.parent_path();
    // The root, or an empty path, has no parent folder to show.
    if (p.empty() || !path.has_relative_path()) return support::fail("Path doesn't have a parent: " + p);
    // Only an existing absolute path can be handed to the file manager.
    std::error_code ec;
    // The error_code overload keeps exists from throwing; a path that can't be examined counts as
    // missing.
    if (!path.is_absolute() || !fs::exists(path, ec))
      return support::fail("Failed to convert path '" + p + "' to ITEMIDLIST");
    const std::string folder = parent.lexically_normal().string();
    // Items keep their full paths, and a linear search keeps first-appearance order: "/a/1",
    // "/b/2", "/a/3" become "/a" with "/a/1" and "/a/3", then "/b" with "/b/2".
    auto g = std::ranges::find(groups, folder, &RevealGroup::folder);
    if (g == groups.end()) groups.push_back({folder, {p}});
    else g->items.push_back(p);
  }
  return groups;
}

std::vector<std::string> Opener::init_scripts() const { return {std::string(link_script)}; }

namespace {

struct OpenUrlArgs {
  std::string url;
  std::optional<std::string> with;
  static constexpr auto fields = std::tuple{fw::arg("url", &OpenUrlArgs::url), fw::arg("with", &OpenUrlArgs::with)};
};

struct RevealArgs {
  std::vector<std::string> paths;
  static constexpr auto fields = std::tuple{fw::arg("paths", &RevealArgs::paths)};
};

// Shows the groups one after another, each when the one before has been shown; answers the call
// with the first failure or when all are shown.
void reveal_from(fw::App app, std::shared_ptr<std::vector<RevealGroup>> groups, std::size_t next,
                 std::function<void(support::Result<void>)> done) {
  // Ends the chain, and also answers an empty list with success at once.
  if (next == groups->size()) return done({});
  const RevealGroup& g = (*groups)[next];
  // The callback holds its own reference to `groups`, so the list outlives this function until the
  // callback has run.
  app.reveal_items(g.folder, g.items, [app, groups, next, done](support::Result<void> r) mutable {
    if (!r) return done(std::move(r));
    reveal_from(app, groups, next + 1, std::move(done));
  });
}

}  // namespace

fw::CommandTable Opener::commands() {
  return {
      fw::command("open_url", [this](fw::Invoke& call, OpenUrlArgs a) -> fw::CommandResult {
        // The scope is built from this call's own grants, and the check precedes open_url, which
        // does none itself.
        const fw::Scope scope = opener_scope(call.app().context().acl, call.grants());
        SUPPORT_TRY(check_url_scope(scope, a.url, a.with));
        SUPPORT_TRY(open_url(call.app(), a.url, a.with));
        return nullptr;
      }),
      fw::async_command("reveal_item_in_dir", [](fw::Invoke call, RevealArgs a) {
        auto groups = group_for_reveal(a.paths);
        if (!groups) return call.reject(groups.error().text);
        // Grouping is complete before the first folder is shown; `call` is copied into the
        // callback so it can be answered later.
        reveal_from(call.app(), std::make_shared<std::vector<RevealGroup>>(std::move(*groups)), 0,
                    [call](support::Result<void> r) {
                      if (r) call.resolve();
                      else call.reject(r.error().text);
                    });
      }),
  };
}

support::Result<void> Opener::open_url(fw::App& app, std::string_view url, const std::optional<std::string>& with) {
  // Starting a named application is not offered on this desktop; the mobile "inAppBrowser" option
  // means the default handler.
  if (with && *with != "inAppBrowser") return support::fail("opening with a named application is not supported: " + *with);
  return app.open_uri(url);
}

}  // namespace velvix
