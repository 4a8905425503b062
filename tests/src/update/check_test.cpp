// The check loop against a scripted HTTP stand-in: every answer an update server can give.
#include <gtest/gtest.h>

#include "src/update/updater.hpp"
#include "tests/src/update/scripted_http.hpp"

namespace {

using nlohmann::json;
using namespace velvix::update;
using velvix::testing::json_reply;
using velvix::testing::ScriptedHttp;
using velvix::testing::send_error;
using velvix::testing::status_reply;

constexpr const char* kA = "https://a.example/latest.json";
constexpr const char* kB = "https://b.example/latest.json";
constexpr const char* kC = "https://c.example/latest.json";

// Builds a manifest body. The default platform key has no bundle suffix, so the deb build in
// facts_ finds it through the fallback name `linux-x86_64`, not `linux-x86_64-deb`.
std::string manifest(std::string_view version, json platforms = {{"linux-x86_64", {{"url", "https://dl.example/i"}, {"signature", "c2ln"}}}}) {
  return json{{"version", version}, {"notes", "n"}, {"platforms", platforms}}.dump();
}

// gtest makes a new fixture for each test, so http_ starts empty. Within one test its replies and
// recorded requests pile up, which is why tests that count or index requests clear them between
// runs.
class Check : public ::testing::Test {
 protected:
  // Settings go through the real parser. The hostname flag is set here so that the transport test
  // can see it arrive in the client options. EXPECT is used because gtest's ASSERT macros need a
  // function returning void.
  support::Result<Updater> updater(std::vector<std::string> endpoints, const CheckOptions& options = {}) {
    auto settings = parse_settings(json{{"endpoints", endpoints}, {"pubkey", "a2V5"}, {"dangerousAcceptInvalidHostnames", true}});
    EXPECT_TRUE(settings) << settings.error().text;
    return build_updater(*settings, facts_, options, std::filesystem::path("/opt/velvix/velvix"), {"--flag"});
  }

  // The result has three outcomes: a failed Result is an error, a good one holding nullopt means
  // no update, and a good one with a value describes the update.
  support::Result<std::optional<UpdateDescription>> run(std::vector<std::string> endpoints, const CheckOptions& options = {}) {
    auto u = updater(std::move(endpoints), options);
    EXPECT_TRUE(u) << u.error().text;
    return check(*u, http_.factory());
  }

  // The running version is 0.1.6, so 0.1.7 in the tests is newer and 0.1.5 older. The target
  // triple supplies both the platform keys and the URL template values.
  BuildFacts facts_{support::semver::parse("0.1.6").value(), {"linux", "x86_64", "deb"}, "Velvix", "/etc/velvix/ca.pem"};
  // Answers are looked up by full URL in `replies`, and requests are kept in order in `seen`.
  ScriptedHttp http_;
};

TEST_F(Check, AnUpdateIsDescribed) {
  http_.replies[kA] = json_reply(json{{"version", "v0.1.7"},
                                      {"notes", "Better"},
                                      {"pub_date", "2024-05-01T10:20:30Z"},
                                      {"platforms", {{"linux-x86_64-deb", {{"url", "https://dl.example/v.deb"}, {"signature", "c2ln"}}}}}}
                                     .dump());
  auto r = run({kA});
  ASSERT_TRUE(r) << r.error().text;
  // The first check covers the Result, this one the optional inside it; both must hold before
  // `**r` below.
  ASSERT_TRUE(*r);
  const UpdateDescription& u = **r;
  EXPECT_EQ(u.current_version, "0.1.6");
  // The leading "v" is dropped from the parsed version, while raw_json keeps the manifest's own
  // spelling.
  EXPECT_EQ(u.version, "0.1.7");
  EXPECT_EQ(u.notes, "Better");
  EXPECT_EQ(u.target, "linux-x86_64-deb");
  EXPECT_EQ(u.download_url, "https://dl.example/v.deb");
  EXPECT_EQ(u.signature, "c2ln");
  EXPECT_EQ(u.pubkey, "a2V5");
  EXPECT_EQ(u.raw_json["version"], "v0.1.7");
  EXPECT_EQ(u.install.product_name, "Velvix");
  EXPECT_EQ(u.install.program_args, std::vector<std::string>{"--flag"});
  // The extract path is the directory of the executable path given in updater(),
  // /opt/velvix/velvix.
  EXPECT_EQ(u.install.extract_path, "/opt/velvix");
  // The settings name no install mode, so this is the default.
  EXPECT_EQ(u.install.install_mode, InstallMode::passive);

  auto answer = check_answer(u, 7);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (json{{"rid", 7},
                           {"currentVersion", "0.1.6"},
                           {"version", "0.1.7"},
                           {"date", "2024-05-01T10:20:30Z"},
                           {"body", "Better"},
                           {"rawJson", u.raw_json}}));
  UpdateDescription bare = u;
  bare.date.reset();
  bare.notes.reset();
  // at() throws on a missing key, so these two lines also prove that an absent date or body is
  // sent as null and not left out.
  EXPECT_EQ(check_answer(bare, 1)->at("date"), nullptr);
  EXPECT_EQ(check_answer(bare, 1)->at("body"), nullptr);
  // Seventy billion seconds is about 2218 years; counted back from 1970 that lands near year -248,
  // which a four-digit RFC 3339 year cannot hold.
  bare.date = support::rfc3339::DateTime{-70000000000, 0, 0};  // before year 0000
  auto unformattable = check_answer(bare, 1);
  ASSERT_FALSE(unformattable);
  EXPECT_EQ(unformattable.error().text, "Failed to format date");
}

TEST_F(Check, RequestsCarryTheUpdatersHeadersAndTransport) {
  http_.replies[kA] = json_reply(manifest("0.1.6"));
  auto r = run({kA}, {.headers = {{"X-Channel", "beta"}}, .timeout = std::chrono::milliseconds(1500), .proxy = "http://proxy.example:3128"});
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(http_.seen.size(), 1u);
  const auto& seen = http_.seen[0];
  // The caller's headers come first, and Accept is appended because the caller gave none.
  EXPECT_EQ(seen.request.headers,
            (std::vector<support::http::Header>{{"X-Channel", "beta"}, {"Accept", "application/json"}}));
  EXPECT_EQ(seen.options.user_agent, "velvix-updater/0.1.6");
  EXPECT_EQ(seen.options.timeout, std::chrono::milliseconds(1500));
  // The trailing slash shows that the proxy is parsed as a URL and written back in normal form.
  EXPECT_EQ(seen.options.proxy, "http://proxy.example:3128/");
  EXPECT_FALSE(seen.options.no_proxy);
  EXPECT_EQ(seen.options.ca_file, "/etc/velvix/ca.pem");
  EXPECT_FALSE(seen.options.dangerous_accept_invalid_certs);
  EXPECT_TRUE(seen.options.dangerous_accept_invalid_hostnames);

  // Cleared so that seen[0] below is the second run's request.
  http_.seen.clear();
  // A lower-case "accept" still counts as the caller's own, so no default is added beside it.
  ASSERT_TRUE(run({kA}, {.headers = {{"accept", "application/vnd.velvix+json"}}, .no_proxy = true}));
  EXPECT_EQ(http_.seen[0].request.headers, (std::vector<support::http::Header>{{"accept", "application/vnd.velvix+json"}}));
  EXPECT_TRUE(http_.seen[0].options.no_proxy);
}

TEST_F(Check, TemplateVariablesAreFilledEncodedFormsFirst) {
  // Placeholders stand in both path and query, because a URL parser may percent-encode the braces
  // in one and not in the other; both spellings have to be filled.
  const std::string endpoint = "https://u.example/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}?t={{target}}&v={{current_version}}";
  const std::string expected = "https://u.example/linux/x86_64/0.1.6/deb?t=linux&v=0.1.6";
  http_.replies[expected] = status_reply(204);
  auto r = run({endpoint});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(http_.urls(), std::vector<std::string>{expected});

  http_.seen.clear();
  // A chosen target replaces {{target}} alone; arch and bundle type still come from facts_.
  const std::string chosen = "https://u.example/custom-key/x86_64/0.1.6/deb?t=custom-key&v=0.1.6";
  http_.replies[chosen] = status_reply(204);
  ASSERT_TRUE(run({endpoint}, {.target = "custom-key"}));
  EXPECT_EQ(http_.urls(), std::vector<std::string>{chosen});
}

TEST_F(Check, AnEndpointThatIsNoLongerAUrlEndsTheCheck) {
  // The template passes as a setting, but once filled its host starts with "[", which opens an
  // IPv6 literal that is not closed. The check stops there, without going on to kB.
  auto r = run({"https://{{target}}.example/latest.json", kB}, {.target = "[bad"});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
  EXPECT_TRUE(http_.seen.empty());
}

// The edge cases of the endpoint loop, as a table: each endpoint's answer, and the outcome.
TEST_F(Check, TheEndpointLoop) {
  struct Case {
    const char* what;
    std::vector<velvix::testing::Reply> answers;  // one endpoint each: kA, kB, kC
    std::string outcome;                          // "none", "update 0.1.7" or the error text
    // How many endpoints were asked before the loop ended.
    std::size_t requests;
  };
  const std::string not_manifest_error = "missing field `version`";
  // A 204, a usable manifest or a body that is not JSON ends the loop. Send failures, other
  // statuses and JSON of the wrong shape move on to the next endpoint. The latest send or shape
  // error is remembered: "first", "second", then 503 reports "second", since a bad status does not
  // overwrite it. With nothing remembered, as with three 404s, the general message is given.
  const std::vector<Case> cases = {
      {"204 ends the check", {status_reply(204), json_reply(manifest("0.1.7"))}, "none", 1},
      {"unreachable then valid", {send_error("Could not connect"), json_reply(manifest("0.1.7"))}, "update 0.1.7", 2},
      {"not a manifest, then 500", {json_reply(R"({"hello": 1})"), status_reply(500)}, not_manifest_error, 2},
      {"every endpoint 404", {status_reply(404), status_reply(404), status_reply(404)},
       "Could not fetch a valid release JSON from the remote", 3},
      {"not JSON at all ends the check", {json_reply("<html>"), json_reply(manifest("0.1.7"))},
       "error decoding response body: parse error at line 1, column 1: syntax error while parsing value - invalid "
       "literal; last read: '<'",
       1},
      {"empty 200 body", {json_reply("")},
       "error decoding response body: parse error at line 1, column 1: syntax error while parsing value - unexpected "
       "end of input; expected '[', '{', or a literal",
       1},
      {"send error then 404 keeps the error", {send_error("Connection refused"), status_reply(404)}, "Connection refused", 2},
      {"the last send error wins", {send_error("first"), send_error("second"), status_reply(503)}, "second", 3},
      {"a manifest forgets earlier errors", {send_error("first"), json_reply("[1]"), json_reply(manifest("0.1.6"))}, "none", 3},
      {"201 is a success too", {json_reply(manifest("0.1.7"), 201)}, "update 0.1.7", 1},
      {"3xx left unfollowed is another status", {status_reply(304), json_reply(manifest("0.1.7"))}, "update 0.1.7", 2},
      {"error bodies are not read", {json_reply("not json", 500), json_reply(manifest("0.1.7"))}, "update 0.1.7", 2},
      {"broken transfer is a send failure", {velvix::testing::Reply{200, {}, {"{\"vers"}, std::nullopt, "transfer closed"}},
       "transfer closed", 1},
  };
  for (const auto& c : cases) {
    http_.replies.clear();
    http_.seen.clear();
    const std::vector<std::string> all = {kA, kB, kC};
    // One endpoint per scripted answer: two answers give kA and kB, so the loop cannot reach an
    // unscripted URL.
    const std::vector<std::string> endpoints(all.begin(), all.begin() + static_cast<long>(c.answers.size()));
    for (std::size_t i = 0; i < c.answers.size(); ++i) http_.replies[endpoints[i]] = c.answers[i];
    auto r = run(endpoints);
    // Folds error, update and no update into one string that the table can compare.
    std::string outcome = !r ? r.error().text : (*r ? "update " + (*r)->version : "none");
    EXPECT_EQ(outcome, c.outcome) << c.what;
    EXPECT_EQ(http_.seen.size(), c.requests) << c.what;
  }
}

TEST_F(Check, VersionsAndPlatforms) {
  struct Case {
    std::string body;
    CheckOptions options;
    std::string outcome;
  };
  // Holds neither Linux fallback key, so it matches just when the target is given by name.
  const json only_windows = {{"windows-x86_64", {{"url", "https://dl.example/w"}, {"signature", "s"}}}};
  const std::string fallback_error =
      "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response `platforms` "
      "object";
  // Without allow_downgrades a version must rank above 0.1.6; with it, any different version will
  // do, so 0.1.5 passes and 0.1.6 does not. Build metadata counts here, which SemVer precedence
  // ignores: 0.1.6+build.2 is an update. The row with "name" and a top-level url shows the flat
  // form, without a platforms map. A named target gets no fallback, so its error lists a single
  // key.
  const std::vector<Case> cases = {
      {manifest("0.1.7"), {}, "update 0.1.7"},
      {manifest("vv0.1.7"), {}, "update 0.1.7"},
      {json{{"name", "0.1.7"}, {"url", "https://dl.example/any"}, {"signature", "s"}}.dump(), {}, "update 0.1.7"},
      {manifest("0.1.6"), {}, "none"},
      {manifest("0.1.5"), {}, "none"},
      {manifest("0.1.5"), {.allow_downgrades = true}, "update 0.1.5"},
      {manifest("0.1.6"), {.allow_downgrades = true}, "none"},
      {manifest("0.1.6+build.2"), {}, "update 0.1.6+build.2"},
      {manifest("0.1.6-beta.1"), {}, "none"},
      {manifest("0.1.7", only_windows), {}, fallback_error},
      {manifest("0.1.5", only_windows), {}, fallback_error},  // looked up even when nothing is newer
      {manifest("0.1.7", only_windows), {.target = "windows-x86_64"}, "update 0.1.7"},
      {manifest("0.1.7"), {.target = "linux-riscv64"},
       "the platform `linux-riscv64` was not found in the response `platforms` object"},
      {json{{"version", "0.1.7"}, {"signature", "s"}}.dump(), {}, "the `url` field was not set on the updater response"},
      {json{{"version", "0.1.7"}, {"url", "https://dl.example/i"}}.dump(), {},
       "the `signature` field was not set on the updater response"},
  };
  for (const auto& c : cases) {
    http_.replies[kA] = json_reply(c.body);
    auto r = run({kA}, c.options);
    std::string outcome = !r ? r.error().text : (*r ? "update " + (*r)->version : "none");
    EXPECT_EQ(outcome, c.outcome) << c.body;
  }
}

TEST_F(Check, HostileBodiesFailCleanly) {
  // Deep enough to overflow the stack of a parser that recurses per level. The expected error is
  // about type, so the nesting must first be parsed whole.
  const std::string deep_array(200000, '[');
  // Matched by prefix, since the rest is the parser's own wording. The last row passes its length,
  // 21, because the string would otherwise end at the embedded NUL after 18 characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {deep_array + std::string(200000, ']'), "invalid type: sequence, expected a map"},
      {"{\"version\": \"0.1.7\xff\"}", "error decoding response body: "},
      {"{\"version\": \"\\ud800\"}", "error decoding response body: "},
      {"{\"version\": \"0.1.7\"", "error decoding response body: "},
      {std::string("{\"version\": \"0.1.7\0\"}", 21), "error decoding response body: "},
  };
  for (const auto& [body, prefix] : cases) {
    http_.replies[kA] = json_reply(body);
    auto r = run({kA});
    // Prints just the start, as the first body is 400,000 characters long.
    ASSERT_FALSE(r) << body.substr(0, 40);
    EXPECT_TRUE(r.error().text.starts_with(prefix)) << r.error().text;
  }
}

// A manifest body is read up to 1 MiB and no further, however it comes: a claimed length over
// the cap is not read at all, an endless body stops at the cap; either fails the whole check.
TEST_F(Check, AManifestOverOneMebibyteIsNotRead) {
  const std::string too_large = "error decoding response body: the manifest is larger than 1048576 bytes";
  // Inserted right after the opening brace, so the body stays valid JSON. The 200 bytes held back
  // leave room for the manifest itself and the "pad" key; the assertion below confirms the total
  // fits.
  const std::string padded = manifest("0.1.7").insert(1, "\"pad\": \"" + std::string((1 << 20) - 200, 'x') + "\", ");
  ASSERT_LE(padded.size(), std::size_t{1} << 20);
  http_.replies[kA] = json_reply(padded);
  auto fits = run({kA});
  ASSERT_TRUE(fits) << fits.error().text;
  EXPECT_TRUE(fits->has_value());

  // 64 pieces of 64 KiB make 4 MiB, four times the cap, with no length announced.
  velvix::testing::Reply endless{200, {}, std::vector<std::string>(64, std::string(64 << 10, ' '))};
  // 1048577 is one byte over 1 MiB, so the header alone is enough to refuse it.
  velvix::testing::Reply claimed{200, {{"Content-Length", "1048577"}}, {std::string(1048577, ' ')}};
  for (const auto& reply : {endless, claimed}) {
    http_.replies[kA] = reply;
    http_.replies[kB] = json_reply(manifest("0.1.7"));
    auto r = run({kA, kB});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, too_large);
    EXPECT_EQ(http_.urls().back(), kA) << "a body too large ends the check, like one that is not JSON";
    http_.seen.clear();
  }
}

TEST_F(Check, OnlyTheInsecureTransportSettingLetsHttpsRedirectToHttp) {
  http_.replies[kA] = json_reply(manifest("0.1.6"));
  ASSERT_TRUE(run({kA}));
  EXPECT_FALSE(http_.seen.back().options.allow_insecure_redirects);
  EXPECT_EQ(http_.seen.back().options.max_redirects, 10);
  EXPECT_EQ(http_.seen.back().options.stall_limit, build_stall_limit());

  // Built by hand because updater() has fixed settings without this key.
  auto settings = parse_settings(json{{"endpoints", {kA}}, {"pubkey", "a2V5"}, {"dangerousInsecureTransportProtocol", true}});
  ASSERT_TRUE(settings);
  auto u = build_updater(*settings, facts_, {}, std::filesystem::path("/opt/velvix/velvix"), {});
  ASSERT_TRUE(u);
  ASSERT_TRUE(check(*u, http_.factory()));
  EXPECT_TRUE(http_.seen.back().options.allow_insecure_redirects);
}

TEST_F(Check, BuildingTheUpdater) {
  auto settings = parse_settings(json{{"endpoints", {kA}}}).value();
  const std::filesystem::path exe = "/opt/velvix/velvix";
  // Takes the path as a Result, so a failure to find the running executable can be passed in; its
  // text must come out unchanged.
  const auto build = [&](const UpdaterSettings& s, const CheckOptions& o, support::Result<std::filesystem::path> path) {
    auto u = build_updater(s, facts_, o, path, {});
    return u ? std::string("ok") : u.error().text;
  };
  EXPECT_EQ(build(settings, {}, exe), "ok");
  EXPECT_EQ(build(UpdaterSettings{}, {}, exe), "Updater does not have any endpoints set.");
  EXPECT_EQ(build(settings, {}, support::fail("No such file or directory (os error 2)")), "No such file or directory (os error 2)");
  // A bare relative name has no parent directory to extract into.
  EXPECT_EQ(build(settings, {}, std::filesystem::path("velvix")), "Failed to determine updater package extract path.");
  EXPECT_EQ(build(settings, {.headers = {{"Bad Name", "x"}}}, exe), "invalid HTTP header name");
  EXPECT_EQ(build(settings, {.headers = {{"", "x"}}}, exe), "invalid HTTP header name");
  EXPECT_EQ(build(settings, {.headers = {{"X", "a\nb"}}}, exe), "failed to parse header value");
  // One refused header fails the whole build, even after a good one.
  EXPECT_EQ(build(settings, {.headers = {{"X-Ok", "1"}, {"Content-Length", "0"}}}, exe),
            "the header `Content-Length` is set by the HTTP client and cannot be given");
  // The message is left open; what matters is that a bad proxy fails at build time, before any
  // check.
  EXPECT_NE(build(settings, {.proxy = "not a proxy"}, exe), "ok");

  // build_updater is not given the factory, so the build succeeds and the error appears once
  // check() asks for a client.
  http_.factory_error = "the HTTP client could not be created";
  auto u = build_updater(settings, facts_, {}, exe, {});
  ASSERT_TRUE(u);
  auto r = check(*u, http_.factory());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "the HTTP client could not be created");
}

}  // namespace
