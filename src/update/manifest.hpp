// The update manifest an endpoint answers with, and the version rule.
//
// Fields (unknown ones are ignored; null counts as absent):
//   version    string, required; `name` is read when `version` is absent. Any number of leading
//              "v" characters are dropped, the rest must be a semantic version.
//   notes      string
//   pub_date   RFC 3339 date-time
//   platforms  object: platform key -> {url: absolute URL, signature: string}
//   url, signature   the single-platform form, used only when `platforms` is absent
//
// Errors (the JSON reader's words, as support/json_args writes them):
//   "missing field `version`", "missing field `url`", "missing field `signature`" (the last two
//       inside a platform entry);
//   "invalid type: {found}, expected {what}" for a value of the wrong type;
//   the semantic-version parser's text for a bad version, the URL parser's for a bad address;
//   "invalid value for `pub_date`: " + the date parser's text;
//   "JSON value nested deeper than 512 levels" for a manifest nested that deep anywhere (nothing
//       recursive runs on it).
// The single-platform form's missing `url` or `signature` is not an error here: the lookup
// (find_installer) reports it, since that manifest is still well-formed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/common/result.hpp"
#include "support/rfc3339/rfc3339.hpp"
#include "support/semver/semver.hpp"

namespace velvix::update {

struct PlatformEntry {
  std::string url{};        // serialised absolute URL
  std::string signature{};  // Base64 of a minisign signature file
};

struct Manifest {
  support::semver::Version version{};
  std::optional<std::string> notes{};
  std::optional<support::rfc3339::DateTime> pub_date{};
  std::optional<std::map<std::string, PlatformEntry>> platforms{};
  std::optional<std::string> url{};        // single-platform form
  std::optional<std::string> signature{};  // single-platform form
  nlohmann::json raw{};                    // the manifest as received
};

support::Result<Manifest> parse_manifest(const nlohmann::json& json);

// A version text with any number of leading "v" dropped, parsed as a semantic version.
support::Result<support::semver::Version> parse_version(std::string_view text);

// By default an update is a greater version (build metadata takes part in the order); with
// `allow_downgrades` any version that differs from the running one.
bool is_update(const support::semver::Version& current, const support::semver::Version& offered, bool allow_downgrades);

// Where this program's installer is listed: the single-platform form's `url` and `signature`,
// else the entry of `override_key` when given, else the first of `keys` present.
// Errors: "the `url` field was not set on the updater response",
// "the `signature` field was not set on the updater response",
// "the platform `{key}` was not found in the response `platforms` object",
// "None of the fallback platforms `{keys}` were found in the response `platforms` object" with
// the keys in list notation (["linux-x86_64-deb", "linux-x86_64"]).
struct Installer {
  std::string key;  // the platform key that matched; empty for the single-platform form
  PlatformEntry entry;
};
support::Result<Installer> find_installer(const Manifest& manifest, const std::optional<std::string>& override_key,
                                          const std::vector<std::string>& keys);

}  // namespace velvix::update
