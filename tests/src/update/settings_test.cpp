/*
 * Checks how parse_settings turns the updater's JSON into settings or an error text. Each test
 * hands it one value and inspects the result: defaults for what is absent, two spellings of the
 * keys, the rule that endpoints use https, and the wording of errors. Nothing is fetched, so the
 * endpoints are only parsed and never contacted.
 */
#include "src/update/settings.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using velvix::update::InstallMode;
using velvix::update::parse_settings;

// One text for every refused endpoint. It does not say which one of the list was at fault.
constexpr const char* kInsecure = "The configured updater endpoint must use a secure protocol like `https`.";

TEST(UpdaterSettings, AbsentValueGivesTheDefaults) {
  // nullptr becomes JSON null, which stands for no settings at all. The result has no endpoints
  // and is still valid, so a caller must cope with an empty list.
  auto s = parse_settings(nullptr);
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_TRUE(s->endpoints.empty());
  EXPECT_EQ(s->pubkey, "");
  EXPECT_EQ(s->windows.install_mode, InstallMode::passive);
  EXPECT_TRUE(s->windows.installer_args.empty());
  EXPECT_FALSE(s->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(s->dangerous_accept_invalid_certs);
  EXPECT_FALSE(s->dangerous_accept_invalid_hostnames);
}

TEST(UpdaterSettings, ThisProgramsTwoKeys) {
  auto s = parse_settings(json{{"endpoints", {"https://releases.example/latest.json"}}, {"pubkey", "cHVia2V5"}});
  ASSERT_TRUE(s) << s.error().text;
  ASSERT_EQ(s->endpoints.size(), 1u);
  // href() is the text of the parsed URL. This one is already in normal form and so comes back
  // unchanged.
  EXPECT_EQ(s->endpoints[0].href(), "https://releases.example/latest.json");
  EXPECT_EQ(s->pubkey, "cHVia2V5");
}

TEST(UpdaterSettings, CamelAndKebabSpellings) {
  // One pass per spelling, with the same expected result. The plain http endpoint is a check too:
  // if the insecure-transport key were not read, parsing would stop with kInsecure.
  for (const bool kebab : {false, true}) {
    const auto k = [&](const char* camel, const char* dashed) { return kebab ? dashed : camel; };
    json value = {{"endpoints", {"http://localhost:8000/latest.json"}},
                  {k("dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"), true},
                  {k("dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"), true},
                  {k("dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"), true},
                  {"windows", {{k("installMode", "install-mode"), "quiet"}, {k("installerArgs", "installer-args"), {"/D=x"}}}}};
    auto s = parse_settings(value);
    ASSERT_TRUE(s) << kebab << ": " << s.error().text;
    EXPECT_TRUE(s->dangerous_insecure_transport_protocol);
    EXPECT_TRUE(s->dangerous_accept_invalid_certs);
    EXPECT_TRUE(s->dangerous_accept_invalid_hostnames);
    EXPECT_EQ(s->windows.install_mode, InstallMode::quiet);
    EXPECT_EQ(s->windows.installer_args, std::vector<std::string>{"/D=x"});
  }
  // Both spellings: the camel-case one is read.
  auto both = parse_settings(json{{"dangerousAcceptInvalidCerts", false}, {"dangerous-accept-invalid-certs", true}});
  // The kebab-case value is true and the result is false, so the two are not combined.
  ASSERT_TRUE(both);
  EXPECT_FALSE(both->dangerous_accept_invalid_certs);
}

TEST(UpdaterSettings, InstallModes) {
  const std::vector<std::pair<std::string, InstallMode>> cases = {
      {"basicUi", InstallMode::basic_ui}, {"quiet", InstallMode::quiet}, {"passive", InstallMode::passive}};
  for (const auto& [text, mode] : cases) {
    auto s = parse_settings(json{{"windows", {{"installMode", text}}}});
    ASSERT_TRUE(s) << text;
    EXPECT_EQ(s->windows.install_mode, mode);
  }
  // An empty `windows` map gives the same mode as no map at all.
  auto s = parse_settings(json{{"windows", json::object()}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->windows.install_mode, InstallMode::passive);
}

TEST(UpdaterSettings, EveryEndpointMustBeHttpsUnlessAllowed) {
  // One insecure endpoint refuses the whole list, wherever it stands. "HTTPS-not" is a scheme of
  // its own that merely begins with https, so comparing a prefix would let it through. The file
  // URL shows that the rule asks for https and does not just rule out http.
  const std::vector<std::vector<std::string>> insecure = {
      {"http://releases.example/latest.json"},
      {"https://releases.example/latest.json", "http://mirror.example/latest.json"},
      {"HTTPS-not://x"},
      {"file:///tmp/latest.json"},
  };
  for (const auto& endpoints : insecure) {
    auto s = parse_settings(json{{"endpoints", endpoints}});
    ASSERT_FALSE(s) << endpoints.front();
    EXPECT_EQ(s.error().text, kInsecure);
  }
  auto upper = parse_settings(json{{"endpoints", {"HTTPS://releases.example/latest.json"}}});
  EXPECT_TRUE(upper) << "the parser lower-cases the scheme";
  // The flag lifts the rule for the whole list, so an http endpoint parses.
  auto allowed = parse_settings(json{{"endpoints", {"http://localhost/x"}}, {"dangerousInsecureTransportProtocol", true}});
  EXPECT_TRUE(allowed);
}

TEST(UpdaterSettings, WrongValuesNameTheKey) {
  // Messages name the innermost key without its path: `installMode`, not `windows.installMode`.
  // They use the camel-case name even when the kebab-case one was given, and call the top-level
  // value `updater`.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::array(), "invalid updater settings: `updater`: invalid type: sequence, expected a map"},
      {{{"endpoints", "https://x.example"}},
       "invalid updater settings: `endpoints`: invalid type: string \"https://x.example\", expected a sequence"},
      {{{"endpoints", {1}}}, "invalid updater settings: `endpoints`: invalid type: integer `1`, expected a string"},
      {{{"pubkey", 5}}, "invalid updater settings: `pubkey`: invalid type: integer `5`, expected a string"},
      {{{"dangerous-accept-invalid-certs", "yes"}},
       "invalid updater settings: `dangerousAcceptInvalidCerts`: invalid type: string \"yes\", expected a boolean"},
      {{{"windows", {{"installMode", "silent"}}}},
       "invalid updater settings: `installMode`: invalid value: string \"silent\", expected one of `basicUi`, `quiet`, "
       "`passive`"},
      {{{"windows", {{"install-mode", 1}}}},
       "invalid updater settings: `installMode`: invalid type: integer `1`, expected one of `basicUi`, `quiet`, `passive`"},
      {{{"windows", {{"installerArgs", "/S"}}}},
       "invalid updater settings: `installerArgs`: invalid type: string \"/S\", expected a sequence"},
      {{{"windows", true}}, "invalid updater settings: `windows`: invalid type: boolean `true`, expected a map"},
  };
  for (const auto& [value, text] : cases) {
    auto s = parse_settings(value);
    ASSERT_FALSE(s) << value.dump();
    EXPECT_EQ(s.error().text, text);
  }
  auto bad_url = parse_settings(json{{"endpoints", {"not a url"}}});
  ASSERT_FALSE(bad_url);
  // Only the prefix is compared, the rest being the reason the URL was refused. Text that is no
  // URL at all is reported as a wrong value, not as an insecure endpoint.
  EXPECT_TRUE(bad_url.error().text.starts_with("invalid updater settings: `endpoints`: ")) << bad_url.error().text;
}

}  // namespace
