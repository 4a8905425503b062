// Access tables: which page may call which "plugin:" command. Resolved at build time, read-only
// at run time (they are part of the application's Context).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fw {

// Where a call comes from: one of the application's own pages (local) or any other page (remote).
struct CallOrigin {
  enum class Kind { local, remote };
  Kind kind = Kind::remote;
  std::string url;  // the page's full address
  bool is_local() const { return kind == Kind::local; }
};

struct Grant {
  CallOrigin::Kind context = CallOrigin::Kind::local;
  std::string remote_pattern;          // glob over the page address, remote grants only
  std::vector<std::string> windows;    // glob patterns over window labels
  std::vector<std::string> webviews;   // glob patterns over web view labels
  std::optional<std::string> scope;    // key into AccessTables::command_scopes
};

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct AccessTables {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  std::map<std::string, Scope, std::less<>> command_scopes;
  std::map<std::string, Scope, std::less<>> plugin_scopes;
  bool app_commands_subject = false;

  // The grants that let `origin`, in window `window` / web view `webview`, call `key`; empty when none.
  std::vector<Grant> check(std::string_view key, std::string_view window, std::string_view webview,
                           const CallOrigin& origin) const;

  // The scope of one call of plugin `plugin`: the per-command scopes the applying grants name,
  // then the plugin-wide scope.
  Scope merged_scope(std::string_view plugin, const std::vector<Grant>& grants) const;
};

}  // namespace fw
