/*
 * Turns an endpoint's decoded JSON into a Manifest, decides whether its version counts as an
 * update, and picks the installer for this machine. Parsing stops at the first field that fails,
 * so a caller gets either a complete Manifest or one error. A manifest takes one of two forms:
 * parse_manifest fills either `platforms` or the top-level `url` and `signature`. find_installer
 * relies on that split and reads the top-level pair only when `platforms` is unset.
 */
#include "src/update/manifest.hpp"

#include "src/update/platform.hpp"
#include "support/json_args/json_args.hpp"
#include "support/json_args/json_text.hpp"
#include "support/url/url.hpp"

namespace velvix::update {
namespace {

namespace args = support::json_args;
using support::fail;
using support::Result;

// The member `key` when present and not null.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Success has two shapes: an empty optional for an absent or null key, or the string itself.
// Callers test the optional after SUPPORT_TRY_ASSIGN has returned any wrong-type error, so `!url`
// there means absent.
Result<std::optional<std::string>> optional_string(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr) return std::optional<std::string>{};
  if (!value->is_string()) return fail(args::invalid_type(*value, "a string"));
  return std::optional<std::string>{value->get<std::string>()};
}

Result<std::string> absolute_url(const std::string& text) {
  SUPPORT_TRY_ASSIGN(auto url, support::url::parse(text));
  return url.href();
}

Result<PlatformEntry> parse_entry(const nlohmann::json& value) {
  if (!value.is_object()) return fail(args::invalid_type(value, "a map"));
  SUPPORT_TRY_ASSIGN(auto url, optional_string(value, "url"));
  if (!url) return fail("missing field `url`");
  SUPPORT_TRY_ASSIGN(auto signature, optional_string(value, "signature"));
  if (!signature) return fail("missing field `signature`");
  SUPPORT_TRY_ASSIGN(auto href, absolute_url(*url));
  return PlatformEntry{std::move(href), std::move(*signature)};
}

}  // namespace

Result<support::semver::Version> parse_version(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return support::semver::parse(text);
}

bool is_update(const support::semver::Version& current, const support::semver::Version& offered, bool allow_downgrades) {
  // With current 2.0.0 and offered 1.9.0 this is true only when downgrades are allowed; an equal
  // version is no update in either mode.
  return allow_downgrades ? offered != current : offered > current;
}

Result<Manifest> parse_manifest(const nlohmann::json& json) {
  if (!json.is_object()) return fail(args::invalid_type(json, "a map"));
  // The manifest is kept and handed to the page, which copies and writes it out recursively.
  if (support::json_text::depth_beyond(json) > 0)
    return fail(std::string(support::json_text::too_deep));
  Manifest manifest;

  const nlohmann::json* version = member(json, "version");
  // `name` stands in only for an absent or null `version`; a `version` of the wrong type, such as
  // 7, fails below even if `name` is a string.
  if (version == nullptr) version = member(json, "name");
  if (version == nullptr) return fail("missing field `version`");
  if (!version->is_string()) return fail(args::invalid_type(*version, "a string"));
  SUPPORT_TRY_ASSIGN(auto parsed, parse_version(version->get_ref<const std::string&>()));
  manifest.version = std::move(parsed);

  SUPPORT_TRY_ASSIGN(auto notes, optional_string(json, "notes"));
  manifest.notes = std::move(notes);

  SUPPORT_TRY_ASSIGN(auto pub_date, optional_string(json, "pub_date"));
  if (pub_date) {
    auto date = support::rfc3339::parse(*pub_date);
    if (!date) return fail("invalid value for `pub_date`: " + date.error().text);
    manifest.pub_date = *date;
  }

  // An empty `platforms` object still selects this form, so top-level `url` and `signature` go
  // unread and the later lookup finds nothing.
  if (const nlohmann::json* platforms = member(json, "platforms")) {
    if (!platforms->is_object()) return fail(args::invalid_type(*platforms, "a map"));
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, value] : platforms->items()) {
      // One bad entry fails the whole manifest, even when it belongs to a platform other than this
      // one.
      SUPPORT_TRY_ASSIGN(auto entry, parse_entry(value));
      entries.emplace(key, std::move(entry));
    }
    manifest.platforms = std::move(entries);
  } else {
    SUPPORT_TRY_ASSIGN(auto url, optional_string(json, "url"));
    if (url) {
      SUPPORT_TRY_ASSIGN(auto href, absolute_url(*url));
      manifest.url = std::move(href);
    }
    SUPPORT_TRY_ASSIGN(auto signature, optional_string(json, "signature"));
    manifest.signature = std::move(signature);
  }
  manifest.raw = json;
  return manifest;
}

Result<Installer> find_installer(const Manifest& manifest, const std::optional<std::string>& override_key,
                                 const std::vector<std::string>& keys) {
  if (!manifest.platforms) {
    if (!manifest.url) return fail("the `url` field was not set on the updater response");
    if (!manifest.signature) return fail("the `signature` field was not set on the updater response");
    // This form names no platform, so the key reported is the override, else the first candidate,
    // else an empty string.
    return Installer{override_key.value_or(keys.empty() ? std::string() : keys.front()),
                     PlatformEntry{*manifest.url, *manifest.signature}};
  }
  // An override is final: when its entry is missing, `keys` is not tried.
  if (override_key) {
    const auto it = manifest.platforms->find(*override_key);
    if (it == manifest.platforms->end()) {
      return fail("the platform `" + *override_key + "` was not found in the response `platforms` object");
    }
    return Installer{it->first, it->second};
  }
  // Order decides: when both are present, "linux-x86_64-deb" listed first wins over
  // "linux-x86_64".
  for (const auto& key : keys) {
    const auto it = manifest.platforms->find(key);
    if (it != manifest.platforms->end()) return Installer{it->first, it->second};
  }
  return fail("None of the fallback platforms `" + key_list(keys) + "` were found in the response `platforms` object");
}

}  // namespace velvix::update
