/*
 * Follows a manifest from JSON to the installer entry that gets picked. parse_manifest yields
 * either a manifest or an error text, is_update decides whether its version counts as an update,
 * and find_installer looks up an entry by an ordered list of platform keys. The inputs are built
 * in memory, so neither network nor files are involved. Many error texts are compared in full, so
 * rewording a message means changing it here too.
 */
#include "src/update/manifest.hpp"

#include <gtest/gtest.h>

#include "src/update/platform.hpp"

namespace {

using nlohmann::json;
using namespace velvix::update;
namespace semver = support::semver;

// Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one. A text that does not parse is reported, and the caller goes on with a
// default version.
semver::Version v(std::string_view text) {
  auto parsed = semver::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(semver::Version{});
}

// Shared entry for tests that care about the key it is filed under. Nothing here verifies the
// signature, so it only has to be a string.
const json kEntry = {{"url", "https://dl.example/Velvix-0.1.7"}, {"signature", "c2ln"}};

TEST(PlatformKeys, OsArchAndBundleType) {
  // Keys run from the most specific to the plain OS and architecture, and lookup relies on that
  // order. The bundle type "unknown" adds no key of its own, so linux/x86_64/unknown gives just
  // "linux-x86_64".
  const std::vector<std::pair<Target, std::vector<std::string>>> cases = {
      {{"linux", "x86_64", "deb"}, {"linux-x86_64-deb", "linux-x86_64"}},
      {{"linux", "x86_64", "appimage"}, {"linux-x86_64-appimage", "linux-x86_64"}},
      {{"linux", "x86_64", "unknown"}, {"linux-x86_64"}},
      {{"linux", "aarch64", "rpm"}, {"linux-aarch64-rpm", "linux-aarch64"}},
      {{"windows", "x86_64", "nsis"}, {"windows-x86_64-nsis", "windows-x86_64"}},
      {{"windows", "x86_64", "msi"}, {"windows-x86_64-msi", "windows-x86_64"}},
      {{"windows", "x86", "nsis"}, {"windows-x86-nsis", "windows-x86"}},
      {{"windows", "arm", "unknown"}, {"windows-arm"}},
  };
  for (const auto& [target, keys] : cases) EXPECT_EQ(platform_keys(target), keys) << keys.front();
  // This bracketed, quoted form is the one that appears inside the lookup error texts checked
  // further down.
  EXPECT_EQ(key_list({"windows-x86_64-nsis", "windows-x86_64"}), "[\"windows-x86_64-nsis\", \"windows-x86_64\"]");
  // Ties the test to a Linux build. The architecture is checked only where the compiler defines
  // __x86_64__, so other machines skip it.
  EXPECT_EQ(build_os(), "linux");
#if defined(__x86_64__)
  EXPECT_EQ(build_arch(), "x86_64");
#endif
}

TEST(Manifest, VersionWithLeadingVsAndTheNameKey) {
  // Any run of leading lower-case v's is dropped, so "vvv0.1.7" reads as 0.1.7. `name` supplies
  // the version when `version` is absent. With both present `version` wins, which lets `name` hold
  // free text that would not parse as a version.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"version", "0.1.7"}}, "0.1.7"},
      {{{"version", "v0.1.7"}}, "0.1.7"},
      {{{"version", "vvv0.1.7"}}, "0.1.7"},
      {{{"name", "v0.1.7-rc.1+b.5"}}, "0.1.7-rc.1+b.5"},
      {{{"version", "0.1.8"}, {"name", "Velvix 0.1.8 (spring release)"}}, "0.1.8"},
  };
  for (const auto& [value, text] : cases) {
    auto m = parse_manifest(value);
    ASSERT_TRUE(m) << value.dump() << ": " << m.error().text;
    EXPECT_EQ(semver::to_string(m->version), text);
    // raw keeps the JSON as it was given, including the v's that the parsed version has lost.
    EXPECT_EQ(m->raw, value);
  }
}

TEST(Manifest, FieldsAndTheirErrors) {
  // A manifest with both forms at once: since `platforms` is present, the top-level `url` is left
  // unset below. The unknown key `extra` does not stop parsing.
  auto full = parse_manifest(json{{"version", "0.1.7"},
                                  {"notes", "Fixes"},
                                  {"pub_date", "2024-05-01T10:20:30.5+02:00"},
                                  {"platforms", {{"linux-x86_64", kEntry}}},
                                  {"url", "https://ignored.example/"},
                                  {"extra", {1, 2, 3}}});
  ASSERT_TRUE(full) << full.error().text;
  EXPECT_EQ(full->notes, "Fixes");
  ASSERT_TRUE(full->pub_date);
  // The offset +02:00 is kept as minutes: 2 * 60 = 120.
  EXPECT_EQ(full->pub_date->offset_minutes, 120);
  ASSERT_TRUE(full->platforms);
  EXPECT_EQ(full->platforms->at("linux-x86_64").url, "https://dl.example/Velvix-0.1.7");
  EXPECT_FALSE(full->url);

  // A null in an optional field counts as an absent field. For the required `version` the same
  // rule leads to "missing field", as the error table below shows.
  auto nulls = parse_manifest(json{{"version", "0.1.7"}, {"notes", nullptr}, {"pub_date", nullptr}, {"platforms", nullptr}});
  ASSERT_TRUE(nulls) << nulls.error().text;
  EXPECT_FALSE(nulls->notes);
  EXPECT_FALSE(nulls->platforms);

  // Cases about other fields carry a valid version, so the error can only come from the field
  // under test.
  const std::vector<std::pair<json, std::string>> errors = {
      {json::array({1}), "invalid type: sequence, expected a map"},
      {json("0.1.7"), "invalid type: string \"0.1.7\", expected a map"},
      {json::object(), "missing field `version`"},
      {{{"version", nullptr}}, "missing field `version`"},
      {{{"version", 7}}, "invalid type: integer `7`, expected a string"},
      {{{"version", "0.1.7"}, {"notes", false}}, "invalid type: boolean `false`, expected a string"},
      {{{"version", "0.1.7"}, {"platforms", json::array()}}, "invalid type: sequence, expected a map"},
      {{{"version", "0.1.7"}, {"platforms", {{"linux-x86_64", {{"signature", "s"}}}}}}, "missing field `url`"},
      {{{"version", "0.1.7"}, {"platforms", {{"linux-x86_64", {{"url", "https://x.example/"}}}}}},
       "missing field `signature`"},
      {{{"version", "0.1.7"}, {"platforms", {{"linux-x86_64", 5}}}}, "invalid type: integer `5`, expected a map"},
      {{{"version", "0.1.7"}, {"url", 5}}, "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [value, text] : errors) {
    auto m = parse_manifest(value);
    ASSERT_FALSE(m) << value.dump();
    EXPECT_EQ(m.error().text, text);
  }

  // Texts of the parts that failed.
  for (const json& value : {json{{"version", "V0.1.7"}}, json{{"version", "0.1"}}, json{{"name", "Velvix 0.1.8"}}}) {
    auto m = parse_manifest(value);
    ASSERT_FALSE(m) << value.dump();
    // Each object has one member, so begin() is the text that was refused. The semver error is
    // passed on without a prefix, unlike the one for `pub_date`. None of these texts starts with a
    // lower-case v, so stripping does not alter what the parser sees: a capital V is not dropped.
    EXPECT_EQ(m.error().text, semver::parse(value.begin()->get<std::string>()).error().text);
  }
  // Well-formed but not a real day: February has 29 days in 2024. Only the prefix is compared.
  auto date = parse_manifest(json{{"version", "0.1.7"}, {"pub_date", "2024-02-30T00:00:00Z"}});
  ASSERT_FALSE(date);
  EXPECT_TRUE(date.error().text.starts_with("invalid value for `pub_date`: invalid RFC 3339 date-time: ")) << date.error().text;
  // A URL without a scheme is refused while parsing, even under a key that no target would look
  // up. Its wording is left open.
  auto relative = parse_manifest(json{{"version", "0.1.7"}, {"platforms", {{"k", {{"url", "/relative"}, {"signature", "s"}}}}}});
  ASSERT_FALSE(relative);
  EXPECT_FALSE(relative.error().text.empty());
}

TEST(Manifest, VersionRuleCountsBuildMetadata) {
  // `update` is the answer with downgrades off, `with_downgrades` the answer with them on.
  struct Case {
    const char* current;
    const char* offered;
    bool update;
    bool with_downgrades;
  };
  // With downgrades off the offer must be greater, with them on it need only differ. Build
  // metadata takes part, which plain semver precedence would ignore: 0.1.6 to 0.1.6+build.2 is an
  // update. Its numeric parts compare as numbers, so build.10 is above build.2, although as text
  // "10" would sort first.
  const Case cases[] = {
      {"0.1.6", "0.1.7", true, true},
      {"0.1.6", "0.1.6", false, false},
      {"0.1.6", "0.1.5", false, true},
      {"0.1.7", "0.1.7-beta.1", false, true},
      {"0.1.7-beta.1", "0.1.7", true, true},
      {"0.1.7-alpha", "0.1.7-beta", true, true},
      {"0.1.6", "0.1.6+build.2", true, true},
      {"0.1.6+build.2", "0.1.6", false, true},
      {"0.1.6+build.2", "0.1.6+build.10", true, true},
      {"0.1.6", "1.0.0", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_update(v(c.current), v(c.offered), false), c.update) << c.current << " -> " << c.offered;
    EXPECT_EQ(is_update(v(c.current), v(c.offered), true), c.with_downgrades) << c.current << " -> " << c.offered;
  }
}

TEST(Manifest, FindingTheInstaller) {
  const std::vector<std::string> keys = {"linux-x86_64-deb", "linux-x86_64"};
  // value() throws if the JSON does not parse, so a mistake in the test's own data ends the test
  // at once.
  const auto with_platforms = [](json platforms) { return parse_manifest(json{{"version", "0.1.7"}, {"platforms", platforms}}).value(); };

  // No deb entry exists, so the search moves on to the second key. The windows entry plays no
  // part.
  auto second = find_installer(with_platforms({{"linux-x86_64", kEntry}, {"windows-x86_64", kEntry}}), std::nullopt, keys);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(second->key, "linux-x86_64");
  // The order of `keys` decides, not that of the manifest: a JSON object here iterates in sorted
  // order, which puts "linux-x86_64" before the deb key, and yet the deb key wins.
  auto first = find_installer(with_platforms({{"linux-x86_64", kEntry}, {"linux-x86_64-deb", kEntry}}), std::nullopt, keys);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->key, "linux-x86_64-deb");

  auto none = find_installer(with_platforms({{"darwin-aarch64", kEntry}}), std::nullopt, keys);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text,
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
  // An empty `platforms` object still counts as the platforms form, so the error is about keys and
  // not about a missing `url`.
  auto windows = find_installer(with_platforms(json::object()), std::nullopt, platform_keys({"windows", "x86_64", "nsis"}));
  ASSERT_FALSE(windows);
  EXPECT_EQ(windows.error().text,
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
            "`platforms` object");

  // A target named by the caller replaces the key list: "custom" is found although `keys` does not
  // hold it.
  auto chosen = find_installer(with_platforms({{"custom", kEntry}}), std::string("custom"), keys);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->key, "custom");
  // There is no falling back to `keys` once a target is named, even though "linux-x86_64" would
  // match.
  auto missing = find_installer(with_platforms({{"linux-x86_64", kEntry}}), std::string("custom"), keys);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "the platform `custom` was not found in the response `platforms` object");

  // Single-platform form: used for every platform.
  auto single = find_installer(parse_manifest(json{{"version", "0.1.7"}, {"url", "https://dl.example/i"}, {"signature", "s"}}).value(),
                               std::nullopt, keys);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->entry.url, "https://dl.example/i");
  EXPECT_EQ(single->entry.signature, "s");
  // No lookup by key takes place in this form, so the first of `keys` is reported.
  EXPECT_EQ(single->key, "linux-x86_64-deb");
  // Top-level `url` and `signature` are optional while parsing, so a gap shows up only at lookup.
  // Inside a `platforms` entry the same gap is already a parse error.
  auto no_url = find_installer(parse_manifest(json{{"version", "0.1.7"}, {"signature", "s"}}).value(), std::nullopt, keys);
  ASSERT_FALSE(no_url);
  EXPECT_EQ(no_url.error().text, "the `url` field was not set on the updater response");
  auto no_sig = find_installer(parse_manifest(json{{"version", "0.1.7"}, {"url", "https://dl.example/i"}}).value(), std::nullopt, keys);
  ASSERT_FALSE(no_sig);
  EXPECT_EQ(no_sig.error().text, "the `signature` field was not set on the updater response");
}

}  // namespace
