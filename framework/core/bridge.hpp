// The page bridge: the scripts that give a page window.__DESKTOP__, the per-process call key,
// the origin rule, and the dispatch of one call to a plugin or the application's handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/core/acl.hpp"
#include "support/url/url.hpp"

namespace fw::bridge {

// Name of the script-message handler the private half posts to.
inline constexpr std::string_view handler_name = "__desktop_bridge";

// Page-world half, for every frame, ahead of every other script.
std::string_view page_script();
// Private-world half, with the process's call key filled in.
std::string private_script(std::string_view call_key);

// The command that fetches a buffered channel message; it needs no grant.
inline constexpr std::string_view plugin_prefix = "plugin:";

inline constexpr std::string_view channel_fetch_command = "plugin:__channel__|fetch";

// "plugin:<plugin>|<command>" split at the first "|" after the prefix; without one, the command
// is empty. `key` must start with "plugin:".
std::pair<std::string_view, std::string_view> split_plugin_key(std::string_view key);

// The diagnostic line for a call with the wrong key. It shows only the first four characters of
// each key (enough to tell them apart; the whole key would give the secret away), and only
// characters a key can hold.
std::string key_mismatch_line(std::string_view expected, std::string_view received);

// 32 lower-case hex digits from the operating system's random source.
std::string new_call_key();

// Whether a call from a page at `page_url` counts as one of the application's own pages, given
// the front end it is served from (scheme, host and port must match; path and credentials don't).
// `security_origin`, when the caller's frame reported one, must be the address's own origin: an
// opaque origin ("null", a sandboxed frame) or a disagreeing one is never local.
// `frontend` is the front end's address as parsed once, when the application was built (nullptr:
// it could not be parsed, and no page is local).
CallOrigin classify_origin(std::string_view page_url, const support::url::Url* frontend,
                           std::optional<std::string_view> security_origin = std::nullopt);
// The same with the front end's address as text.
CallOrigin classify_origin(std::string_view page_url, std::string_view frontend_url,
                           std::optional<std::string_view> security_origin = std::nullopt);

// The framework's internal addresses ("http(s)://app.localhost", "ipc.localhost",
// "asset.localhost"): nothing serves them on this platform, so web views refuse to go there.
bool is_internal_address(std::string_view url);

}  // namespace fw::bridge
