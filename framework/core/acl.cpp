/*
 * Decides which grants let a page call a command, and gathers the scope that goes with the call.
 * The grants returned by check are meant to be handed to merged_scope, which joins the scopes they
 * name with the plugin's own. Both only read the tables.
 */
#include "framework/core/acl.hpp"

#include <algorithm>

#include "support/glob/glob.hpp"

namespace fw {
namespace {

bool applies(const Grant& g, std::string_view window, std::string_view webview, const CallOrigin& origin) {
  if (g.context != origin.kind) return false;
  if (g.context == CallOrigin::Kind::remote && !support::glob::matches(g.remote_pattern, origin.url)) return false;
  auto match = [](const std::vector<std::string>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns, [&](const std::string& p) { return support::glob::matches(p, label); });
  };
  // One matching label is enough: a grant with windows "main" and no web views covers every web
  // view in "main". With both lists empty the grant applies nowhere.
  return match(g.windows, window) || match(g.webviews, webview);
}

}  // namespace

std::vector<Grant> AccessTables::check(std::string_view key, std::string_view window, std::string_view webview,
                                       const CallOrigin& origin) const {
  // Only the key counts here; window, web view and origin play no part.
  if (denied.contains(key)) return {};  // a denial outranks every grant
  std::vector<Grant> out;
  if (auto a = allowed.find(key); a != allowed.end()) {
    for (const Grant& g : a->second)
      if (applies(g, window, webview, origin)) out.push_back(g);
  }
  return out;
}

Scope AccessTables::merged_scope(std::string_view plugin, const std::vector<Grant>& grants) const {
  Scope scope;
  auto add = [&](const Scope& s) {
    scope.allow.insert(scope.allow.end(), s.allow.begin(), s.allow.end());
    scope.deny.insert(scope.deny.end(), s.deny.begin(), s.deny.end());
  };
  for (const Grant& g : grants) {
    if (!g.scope) continue;
    if (auto it = command_scopes.find(*g.scope); it != command_scopes.end()) add(it->second);
  }
  if (auto it = plugin_scopes.find(plugin); it != plugin_scopes.end()) add(it->second);
  return scope;
}

}  // namespace fw
