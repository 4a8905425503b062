// The updater plugin in the program on the headless backend: its page commands as a page meets
// them through the bridge, and the update check at start, against the scripted HTTP stand-in, a
// recording System and a program file of the test's own to replace.
#include "src/update/updater_plugin.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/backends/headless/headless_backend.hpp"
#include "framework/core/channel.hpp"
#include "src/config/context.hpp"
#include "src/app/run.hpp"
#include "src/update/page_args.hpp"
#include "tests/common/files.hpp"
#include "tests/common/page_calls.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/src/harness.hpp"
#include "tests/src/update/recording_system.hpp"
#include "tests/src/update/scripted_http.hpp"
#include "tests/src/update/signing.hpp"

namespace velvix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::json_reply;
using testing::other_page;
using testing::outcome;
using testing::read_file;
using testing::RecordingSystem;
using testing::Reply;
using testing::ScriptedHttp;
using testing::status_reply;
using testing::TempDir;
using testing::TestKey;
using testing::workspace_page;

// The scripted replies are looked up under these exact strings, so a request reaches its reply
// only if the updater asks for the same URL. The scheme has to be https, because a plain http
// endpoint already fails the build.
constexpr const char* kEndpoint = "https://updates.example/latest.json";
constexpr const char* kInstaller = "https://updates.example/Velvix-0.1.7";
// call() sends this as the calling document and channel_messages() builds its search prefix from
// it. If the two differed, no delivered message would be found.
constexpr const char* kDocument = "doc-1";

// The literal is split because E is a hex digit: written in one piece, the escape would run on
// past 7F. These four leading bytes are what makes the text pass as an installer; the case that
// starts with %PDF is refused for its format.
const std::string kOld = std::string("\x7F" "ELF", 4) + " version 0.1.6";
// 35 bytes against the 18 of kOld, so a replacement that was cut short or only partly written
// would show when the file is compared.
const std::string kNew = std::string("\x7F" "ELF", 4) + " version 0.1.7, a little longer";
// The updater logs this before it downloads, so the tests for a finished update and for one
// stopped midway both expect it as the only line.
const std::string kAvailable = "[velvix-desktop] update available: 0.1.6 -> 0.1.7 (downloading\u2026)";

// A client whose download sends its head and one chunk, then stalls until the request is
// cancelled; `started` is set once it stalls.
class StallingClient final : public support::http::Client {
 public:
  explicit StallingClient(std::promise<void>* started) : started_(started) {}
  support::Result<support::http::ResponseHead> get(const support::http::Request& request,
                                                   support::http::Sink& sink) override {
    // Announces 1000 bytes while only 10 are ever sent, so the transfer can't count as complete.
    support::http::ResponseHead head{200, {{"Content-Length", "1000"}}, 1000};
    if (sink.on_head) sink.on_head(head);
    const std::string chunk(10, 'x');
    // The sink's answer is dropped on purpose: this client ends through the cancel flag alone.
    if (sink.on_chunk) (void)sink.on_chunk(std::span(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size()));
    // The pointer is cleared before the promise is set, because setting a promise twice throws. A
    // second get() on the same client would just stall again.
    if (started_ != nullptr) std::exchange(started_, nullptr)->set_value();
    while (request.cancel == nullptr || !request.cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reached only once the request's cancel flag turns true. A request without such a flag would
    // keep the loop above running forever.
    return support::fail("request cancelled");
  }

 private:
  // Not owned, and may be null. The promise has to outlive the transfer that sets it.
  std::promise<void>* started_;
};

// The program on the headless backend, as tests/src/harness.hpp assembles it, with the updater's
// settings and seams set before it runs.
class UpdaterPlugin : public ::testing::Test {
 protected:
  // The XDG variables are set before start() so that what the program saves lands under the
  // temporary folder; two tests look for the window state there. They belong to the whole process,
  // so each test overwrites the values of the one before.
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_.path() / "cache").c_str(), 1);
    unsetenv("VELVIX_APP_URL");
    fs::create_directories(home_.path() / "tmp");
    // The temporary stream closes at the end of this statement, so the old bytes are on disk
    // before the permissions are set and before the updater can look at the file.
    std::ofstream(exe_, std::ios::binary) << kOld;
    fs::permissions(exe_, fs::perms::owner_all);
  }

  // A test that never got as far as start() leaves app_ empty and has nothing to shut down.
  // Otherwise pending work is finished first, and the pump after exit() lets the main loop handle
  // the exit.
  void TearDown() override {
    if (app_) {
      drain_runtime();  // the runtime takes no work once the application has exited
      app_->exit(0);
      backend_->pump();
    }
  }

  // Everything the updater would take from the real machine is replaced here: HTTP clients,
  // process calls, log output, and the description of the running program. The lambdas hold
  // `this`, so the fixture has to outlive the application.
  Updater::Seams seams(bool check_at_start) {
    Updater::Seams s;
    // clients_ is read at each call and not copied, so a test can put in its own factory, as the
    // quitting test does.
    s.clients = [this](const support::http::ClientOptions& o) { return clients_(o); };
    s.system = &system_;
    // Lines can come from a runtime thread while the test reads them, so this and lines() take the
    // same mutex.
    s.log = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
    update::RunningProgram program;
    // The same temporary file is the program to restart and, below, the target to replace. An
    // installation therefore never touches the test binary.
    program.executable = exe_;
    // The argument with a space shows that arguments are passed on as separate entries: joined and
    // split again, "a b" would come back as two.
    program.program_args = {"--flag", "a b"};
    program.environment.temp_folder = home_.path() / "tmp";
    program.environment.executable = exe_;
    program.environment.replace_target = exe_;
    program.environment.privileged_installer = "/usr/bin/pkexec";
    s.program = program;
    s.check_at_start = check_at_start;
    return s;
  }

  // Null settings stand for the usual endpoint and key. Settings given by a test are used as they
  // are, with nothing merged in, which is how the last test gets a configuration without
  // endpoints. Replies needed by the check at start must be scripted before this call.
  void start(bool check_at_start = false, json settings = nullptr) {
    if (settings.is_null()) settings = {{"endpoints", {kEndpoint}}, {"pubkey", key_.pubkey_base64()}};
    fw::Context context = config::generate_context();
    context.plugin_config["updater"] = std::move(settings);
    auto b = std::make_unique<fw::headless::HeadlessBackend>();
    // The raw pointer is taken before the move, since `b` is null afterwards.
    backend_ = b.get();
    auto built = make_builder(std::move(b)).build(std::move(context));
    ASSERT_TRUE(built.has_value()) << built.error().text;
    app_ = *built;
    // Has to come before run(): the setup hook in there starts the check, and it would otherwise
    // work with the real clients and the real program.
    app_->plugin<Updater>()->set_seams(seams(check_at_start));
    std::optional<support::Result<int>> status;
    setup_stderr_ = testing::stderr_of([&] { status = app_->run(); });
    // Two conditions: run() came back at all, and the result it gave is not an error.
    ASSERT_TRUE(status && *status);
    backend_->page_loaded("main", "http://localhost:3000/api/go/dashboard");  // the check at start waits for it
  }

  // Scripts the manifest and the installer together and overwrites what was there, so a test that
  // wants a bad download calls this first and changes the reply afterwards. Without a signature
  // argument the installer is signed with the key from the settings; passing one serves a
  // signature that doesn't fit.
  void offer(const std::string& version, const std::string& installer = kNew, std::optional<std::string> signature = {}) {
    http_.replies[kEndpoint] =
        json_reply(json{{"version", version},
                        {"notes", "Faster start"},
                        {"platforms", {{"linux-x86_64", {{"url", kInstaller}, {"signature", signature.value_or(key_.sign_base64(installer))}}}}}}
                       .dump());
    Reply download{200, {{"Content-Length", std::to_string(installer.size())}}, {}};
    // Pieces of 8 bytes make the progress events predictable: the 35 bytes of kNew become four
    // chunks of 8 and one of 3.
    for (std::size_t i = 0; i < installer.size(); i += 8) download.chunks.push_back(installer.substr(i, 8));
    http_.replies[kInstaller] = download;
  }

  // The bridge's key is read out of the script injected into the main window, as a page would hold
  // it. If the pattern finds nothing the key is empty, and the call goes out with that.
  std::string call_key() {
    std::smatch m;
    const std::string& script = backend_->window("main")->spec.bridge_script;
    if (std::regex_search(script, m, std::regex(R"re(const KEY = "([0-9a-f]+)")re"))) return m[1];
    return {};
  }

  // A page call; the answer comes from the runtime, and the main loop is kept turning meanwhile
  // (an installation's save runs there).
  fw::Reply call(const std::string& command, json args = json::object(), const std::string& page = workspace_page) {
    return testing::answer_of(*backend_, "main",
                              {{"key", call_key()}, {"cmd", "plugin:updater|" + command}, {"args", std::move(args)},
                               {"url", page}, {"doc", kDocument}, {"top", true}});
  }

  void drain_runtime() { testing::drain_runtime(*app_, *backend_); }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // The messages delivered to channel `id` of the calling document, in order.
  std::vector<json> channel_messages(std::uint32_t id) {
    std::vector<json> out;
    // Delivering an empty text gives the script with a literal of just two quotes. Those and the
    // two characters that close the call are the four cut off below; cutting the literal out of a
    // real message drops only the closing two.
    const std::string head = fw::bridge::delivery_script(kDocument, id, "");
    const std::string prefix = head.substr(0, head.size() - 4);  // up to the text's literal
    for (const auto& r : backend_->requests("eval")) {
      // Skips other scripts as well as messages for another document or another channel.
      if (!r.arg.starts_with(prefix)) continue;
      // The literal is a JSON string holding the message's JSON text.
      const std::string literal = r.arg.substr(prefix.size(), r.arg.size() - prefix.size() - 2);
      out.push_back(json::parse(json::parse(literal).get<std::string>()));
    }
    return out;
  }

  TempDir home_{"velvix-updater-plugin"};
  fs::path exe_ = home_.path() / "velvix-desktop";
  TestKey key_;
  ScriptedHttp http_;
  support::http::ClientFactory clients_ = http_.factory();
  RecordingSystem system_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  // Not owned, and null until start() has run.
  fw::headless::HeadlessBackend* backend_ = nullptr;
  std::optional<fw::App> app_;
  std::string setup_stderr_;
};

TEST_F(UpdaterPlugin, OnlyTheWorkspaceMayCallAndEachCommandReadsItsOwnArguments) {
  start();
  for (const char* command : {"check", "download", "install", "download_and_install"}) {
    // The arguments are empty, which download and install would reject too. Getting the ACL error
    // instead shows that the page is judged before the arguments are read.
    EXPECT_EQ(outcome(call(command, json::object(), other_page)),
              std::string("error Command plugin:updater|") + command + " not allowed by ACL");
  }
  const struct {
    const char* command;
    json args;
    std::string answer;
  } cases[] = {
      {"check", {{"timeout", "soon"}},
       "error invalid args `timeout` for command `check`: invalid type: string \"soon\", expected u64"},
      {"check", {{"headers", json::array({json::array({"X-Ok", "1"}), json::array({"Bad Name", "2"})})}},
       "error invalid HTTP header name"},
      {"check", {{"headers", json::array({json::array({"X-Line", "a\nb"})})}}, "error failed to parse header value"},
      {"check", {{"headers", json::array({json::array({"X-Ok", "1"}), json::array({"Host", "evil.example"})})}},
       "error the header `Host` is set by the HTTP client and cannot be given"},
      {"check", {{"allowDowngrades", 1}},
       "error invalid args `allowDowngrades` for command `check`: invalid type: integer `1`, expected a boolean"},
      {"download", json::object(),
       "error invalid args `rid` for command `download`: command download missing required key rid"},
      {"download", {{"rid", 1}},
       "error invalid args `onEvent` for command `download`: command download missing required key onEvent"},
      {"download", {{"rid", 1}, {"onEvent", "not a channel"}},
       "error invalid args `onEvent` for command `download`: invalid value: string \"not a channel\", expected a "
       "channel (\"__CHANNEL__:<id>\")"},
      {"download", {{"rid", 1}, {"onEvent", "__CHANNEL__:1"}, {"timeout", -1}},
       "error invalid args `timeout` for command `download`: invalid value: integer `-1`, expected u64"},
      {"download", {{"rid", 4000000000u}, {"onEvent", "__CHANNEL__:1"}}, "error resource id 4000000000 is invalid"},
      {"install", {{"updateRid", 1}},
       "error invalid args `bytesRid` for command `install`: command install missing required key bytesRid"},
      {"install", {{"updateRid", 4000000000u}, {"bytesRid", 4000000001u}}, "error resource id 4000000000 is invalid"},
      {"download_and_install", {{"rid", 4000000000u}, {"onEvent", "__CHANNEL__:1"}, {"headers", json::array()}},
       "error resource id 4000000000 is invalid"},
      {"download_and_install", {{"rid", 1}, {"onEvent", "__CHANNEL__:1"}, {"headers", "x"}},
       "error invalid args `headers` for command `download_and_install`: invalid type: string \"x\", expected a "
       "sequence"},
  };
  // The cases also fix the order of the checks. Resource id 1 is never looked up when another
  // argument is bad, and an install with two unknown ids names the update's id first. A list with
  // one bad header fails as a whole, even when a good one precedes it.
  for (const auto& c : cases) EXPECT_EQ(outcome(call(c.command, c.args)), c.answer) << c.command << " " << c.args;
  // All the refusals above came before any request was sent or any process call was made.
  EXPECT_TRUE(http_.seen.empty());
  EXPECT_TRUE(system_.calls.empty());
}

TEST(UpdaterArgs, CheckArgumentsAreTyped) {
  auto all = fw::decode_args<update::CheckArgs>(
      json{{"headers", json::array({json::array({"X-A", "1"})})}, {"timeout", 2500}, {"proxy", "http://p.example"}, {"target", "t"}, {"allowDowngrades", true}},
      "check");
  ASSERT_TRUE(all) << all.error().text;
  const update::CheckOptions options = all->options();
  EXPECT_EQ(options.headers, (std::vector<std::pair<std::string, std::string>>{{"X-A", "1"}}));
  EXPECT_EQ(options.timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(options.proxy, "http://p.example");
  EXPECT_EQ(options.target, "t");
  EXPECT_TRUE(options.allow_downgrades);

  // Null arguments decode like an empty object: every field is optional for a check.
  auto none = fw::decode_args<update::CheckArgs>(nullptr, "check");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->options().timeout);
  EXPECT_FALSE(none->options().allow_downgrades);

  auto bad = fw::decode_args<update::CheckArgs>(json{{"timeout", -1}}, "check");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "invalid args `timeout` for command `check`: invalid value: integer `-1`, expected u64");
  auto bad_headers = fw::decode_args<update::CheckArgs>(json{{"headers", json::array({json::array({"X-A"})})}}, "check");
  ASSERT_FALSE(bad_headers);
  // Only the start is compared, since the rest is the decoder's own wording for a pair with one
  // element.
  EXPECT_TRUE(bad_headers.error().text.starts_with("invalid args `headers` for command `check`: ")) << bad_headers.error().text;
  // A timeout no duration holds is kept at the largest safe one.
  auto huge = fw::decode_args<update::CheckArgs>(json{{"timeout", 18446744073709551615u}}, "check");
  ASSERT_TRUE(huge);
  // The value is the largest unsigned 64-bit number. Cast straight to a signed count of
  // milliseconds it would wrap to -1, so comparing with a thousand years shows that it was capped
  // instead.
  EXPECT_GT(huge->options().timeout, std::chrono::hours(24 * 365 * 1000));
}

TEST(UpdaterArgs, DownloadArgumentsAreTyped) {
  auto args = fw::decode_args<update::DownloadArgs>(
      json{{"rid", 3}, {"onEvent", "__CHANNEL__:1"}, {"headers", json::array({json::array({"A", "b"})})}, {"timeout", 10}},
      "download");
  ASSERT_TRUE(args) << args.error().text;
  EXPECT_EQ(args->options().headers, (std::vector<std::pair<std::string, std::string>>{{"A", "b"}}));
  EXPECT_EQ(args->options().timeout, std::chrono::milliseconds(10));
  auto none = fw::decode_args<update::DownloadArgs>(json{{"rid", 3}, {"onEvent", "__CHANNEL__:1"}}, "download");
  ASSERT_TRUE(none);
  // Absent headers stay unset, which is kept apart from an empty list.
  EXPECT_FALSE(none->options().headers);
  // One argument type serves both download commands. The command name passed in only ends up in
  // the error text.
  auto bad_args = fw::decode_args<update::DownloadArgs>(json{{"rid", 3}, {"onEvent", "__CHANNEL__:1"}, {"timeout", "soon"}},
                                                        "download_and_install");
  ASSERT_FALSE(bad_args);
  EXPECT_EQ(bad_args.error().text,
            "invalid args `timeout` for command `download_and_install`: invalid type: string \"soon\", expected u64");
}

TEST_F(UpdaterPlugin, CheckAnswersNullOrKeepsTheUpdateForThePage) {
  start();
  // Status 204 means there is no update, and the page gets null. The same version and an older one
  // give the same answer below.
  http_.replies[kEndpoint] = status_reply(204);
  EXPECT_EQ(outcome(call("check")), "ok null");
  offer("0.1.6");
  EXPECT_EQ(outcome(call("check")), "ok null");
  offer("0.1.5");
  EXPECT_EQ(outcome(call("check")), "ok null");

  // The 0.1.5 offer is still scripted. Allowing downgrades is what turns the null from just before
  // into an update.
  const fw::Reply down = call("check", {{"allowDowngrades", true}, {"headers", json::array({json::array({"X-Channel", "beta"})})}, {"timeout", 5000}});
  ASSERT_TRUE(down.ok) << outcome(down);
  EXPECT_EQ(down.value["version"], "0.1.5");
  const support::http::Request& sent = http_.seen.back().request;
  // The updater adds its Accept header after the ones the page gave.
  EXPECT_EQ(sent.headers, (std::vector<support::http::Header>{{"X-Channel", "beta"}, {"Accept", "application/json"}}));
  EXPECT_EQ(http_.seen.back().options.timeout, std::chrono::milliseconds(5000));
  EXPECT_EQ(http_.seen.back().options.user_agent, "velvix-updater/0.1.6");

  // The leading v is dropped from the version reported to the page, while rawJson keeps the
  // manifest as served.
  offer("v0.1.7");
  const fw::Reply up = call("check");
  ASSERT_TRUE(up.ok) << outcome(up);
  ASSERT_TRUE(up.value["rid"].is_number_unsigned());
  // Each check that finds an update stores it under an id of its own, so a later check doesn't
  // take over the earlier one's.
  EXPECT_NE(up.value["rid"], down.value["rid"]);
  // The id is copied from the answer because its value isn't fixed. Comparing the whole object
  // also catches an extra or missing key. The date is null because the scripted manifest has none.
  EXPECT_EQ(up.value, (json{{"rid", up.value["rid"]},
                            {"currentVersion", "0.1.6"},
                            {"version", "0.1.7"},
                            {"date", nullptr},
                            {"body", "Faster start"},
                            {"rawJson", json::parse(http_.replies[kEndpoint].chunks[0])}}));
  // The page's own target: that key alone.
  EXPECT_EQ(outcome(call("check", {{"target", "linux-aarch64"}})),
            "error the platform `linux-aarch64` was not found in the response `platforms` object");
  http_.replies.erase(kEndpoint);
  EXPECT_EQ(outcome(call("check")), "error Could not resolve host: " + std::string(kEndpoint));
}

TEST_F(UpdaterPlugin, DownloadStreamsItsEventsThenInstallReplacesTheProgramAfterTheSave) {
  start();
  offer("0.1.7");
  const fw::Reply checked = call("check");
  ASSERT_TRUE(checked.ok) << outcome(checked);
  const json rid = checked.value["rid"];

  // Headers only the HTTP client may write are refused before anything is sent.
  const auto seen = http_.seen.size();
  EXPECT_EQ(outcome(call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"},
                                      {"headers", json::array({json::array({"transfer-encoding", "chunked"})})}})),
            "error the header `transfer-encoding` is set by the HTTP client and cannot be given");
  // The count is compared with the one taken before the call, because the check has already sent a
  // request of its own.
  EXPECT_EQ(http_.seen.size(), seen);

  const fw::Reply downloaded = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
  ASSERT_TRUE(downloaded.ok) << outcome(downloaded);
  ASSERT_TRUE(downloaded.value.is_number_unsigned());
  std::vector<json> expected = {{{"event", "Started"}, {"data", {{"contentLength", kNew.size()}}}}};
  // For 35 bytes the loop expects lengths 8, 8, 8, 8 and 3; the minimum gives the short last
  // chunk.
  for (std::size_t i = 0; i < kNew.size(); i += 8)
    expected.push_back({{"event", "Progress"}, {"data", {{"chunkLength", std::min<std::size_t>(8, kNew.size() - i)}}}});
  expected.push_back({{"event", "Finished"}});
  // The refused call above named channel 7 too, so this exact match also shows that it sent no
  // event.
  EXPECT_EQ(channel_messages(7), expected);
  EXPECT_EQ(http_.seen.back().request.url, kInstaller);
  EXPECT_EQ(http_.seen.back().request.headers, (std::vector<support::http::Header>{{"Accept", "application/octet-stream"}}));
  EXPECT_EQ(read_file(exe_), kOld);  // nothing written by a download

  // Ids of the wrong kind are refused like unknown ones.
  EXPECT_EQ(outcome(call("install", {{"updateRid", downloaded.value}, {"bytesRid", downloaded.value}})),
            "error resource id " + downloaded.value.dump() + " is invalid");
  // The same test the other way round: here the update's id is right, and the error names the
  // second one.
  EXPECT_EQ(outcome(call("install", {{"updateRid", rid}, {"bytesRid", rid}})),
            "error resource id " + rid.dump() + " is invalid");

  // The stand-in's exit returns, so the page gets an answer here.
  system_.during_run = {};
  EXPECT_EQ(outcome(call("install", {{"updateRid", rid}, {"bytesRid", downloaded.value}})), "ok null");
  EXPECT_EQ(read_file(exe_), kNew);
  // The new program is started before the old one exits. The other way round, nothing would be
  // left to start it.
  EXPECT_EQ(system_.kinds(), (std::vector<std::string>{"spawn", "exit"}));
  EXPECT_EQ(system_.calls[0].program, exe_.string());
  EXPECT_EQ(system_.calls[0].args, (std::vector<std::string>{"--flag", "a b"}));
  // The bytes recorded with the spawn are already the new ones, so the file was replaced before
  // the program was started from it.
  EXPECT_EQ(system_.calls[0].program_bytes, kNew);
  // For an exit entry the recorder keeps the exit code in this field.
  EXPECT_EQ(system_.calls[1].program, "0");
  // The save ran the exit hooks (the window state among them), and did not stop later transfers:
  // if the new program had not started, this one would run on.
  EXPECT_TRUE(fs::exists(home_.path() / "config" / "ai.korvane.velvix" / ".window-state.json"));
  const fw::Reply again = call("check");
  ASSERT_TRUE(again.ok) << outcome(again);
  EXPECT_TRUE(call("download", {{"rid", again.value["rid"]}, {"onEvent", "__CHANNEL__:8"}}).ok);
}

TEST_F(UpdaterPlugin, FailedDownloadsAndInstallationsChangeNothing) {
  start();
  // A second key pair whose public half the settings don't know. Its signature is well formed but
  // made by the wrong key.
  const TestKey other;
  struct Case {
    const char* what;
    std::function<void()> serve;
    std::string answer;
  } cases[] = {
      {"404", [&] { offer("0.1.7"); http_.replies[kInstaller] = status_reply(404); },
       "error `Download request failed with status: 404 Not Found`"},
      {"another key", [&] { offer("0.1.7", kNew, other.sign_base64(kNew)); },
       "error The signature was created with a different key than the one provided"},
      {"not an installer", [&] { offer("0.1.7", "%PDF-1.7", key_.sign_base64(std::string("%PDF-1.7"))); },
       "error invalid updater binary format"},
      {"broken transfer", [&] {
         // The offer comes first because it replaces the whole installer reply; a failure set
         // earlier would be lost.
         offer("0.1.7");
         http_.replies[kInstaller].broken_after = "Recv failure: Connection reset by peer";
       }, "error Recv failure: Connection reset by peer"},
  };
  // Each case serves its own offer and checks again, so nothing carries over from the failure
  // before. The program file, the process calls and the temporary folder are looked at once, after
  // all four.
  for (const Case& c : cases) {
    c.serve();
    const fw::Reply checked = call("check");
    ASSERT_TRUE(checked.ok) << c.what << ": " << outcome(checked);
    EXPECT_EQ(outcome(call("download_and_install", {{"rid", checked.value["rid"]}, {"onEvent", "__CHANNEL__:3"}})),
              c.answer)
        << c.what;
  }
  EXPECT_EQ(read_file(exe_), kOld);
  EXPECT_TRUE(system_.calls.empty());
  // No partly written installer stays behind after any of the failures.
  EXPECT_TRUE(fs::is_empty(home_.path() / "tmp"));
}

TEST_F(UpdaterPlugin, TheCheckAtStartWritesOneLineAndRunsOnce) {
  http_.replies[kEndpoint] = status_reply(204);
  start(/*check_at_start=*/true);
  // The check runs as a task on the runtime. Without waiting for it, the lines and requests below
  // might not be there yet.
  drain_runtime();
  EXPECT_EQ(lines(), (std::vector<std::string>{"[velvix-desktop] up to date"}));
  EXPECT_EQ(http_.urls(), (std::vector<std::string>{kEndpoint}));
  // The setup hook started it; a second start does nothing.
  app_->plugin<Updater>()->start_check(*app_);
  drain_runtime();
  // Still the one request from the first check.
  EXPECT_EQ(http_.seen.size(), 1u);
  // The result goes through the log seam, so what run() wrote to stderr must not mention it.
  EXPECT_EQ(setup_stderr_.find("update"), std::string::npos) << setup_stderr_;
}

TEST_F(UpdaterPlugin, TheCheckAtStartInstallsAnOfferedUpdate) {
  offer("0.1.7");
  start(/*check_at_start=*/true);
  drain_runtime();
  // A successful installation adds no second line; the announcement is all that is logged.
  EXPECT_EQ(lines(), (std::vector<std::string>{kAvailable}));
  EXPECT_EQ(read_file(exe_), kNew);
  EXPECT_EQ(system_.kinds(), (std::vector<std::string>{"spawn", "exit"}));
  EXPECT_EQ(system_.calls[0].args, (std::vector<std::string>{"--flag", "a b"}));
  EXPECT_TRUE(fs::exists(home_.path() / "config" / "ai.korvane.velvix" / ".window-state.json"));
}

TEST_F(UpdaterPlugin, QuittingDuringTheDownloadAtStartStopsItWithoutALine) {
  offer("0.1.7");
  std::promise<void> stalled;
  std::future<void> stalled_now = stalled.get_future();
  // Set before start(), because the check asks for its clients as soon as the page has loaded. The
  // lambda holds the promise by reference, so the task has to end before this test returns; the
  // drain further down sees to that.
  clients_ = [&](const support::http::ClientOptions& o) -> support::Result<std::unique_ptr<support::http::Client>> {
    // The choice rests on the recorded requests: none yet means the manifest is being fetched, and
    // once that request is recorded the next client is the stalling one.
    if (http_.seen.empty()) return http_.factory()(o);  // the manifest
    return std::unique_ptr<support::http::Client>(new StallingClient(&stalled));
  };
  // The manifest client records one request; the download is the stalling one.
  start(/*check_at_start=*/true);
  // Waits until the download has really begun. Otherwise the exit hook could run before it, and
  // the test would not show a transfer being stopped. The 60 seconds are only an upper limit for a
  // slow machine.
  ASSERT_EQ(stalled_now.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The exit hook, as the orderly exit runs it (the runtime still takes work, so the test can wait
  // for the task to end).
  app_->plugin<Updater>()->exit(*app_);
  drain_runtime();
  // The line was written before the download. The cancelled transfer returns an error, and that
  // error must not be logged as a failed update.
  EXPECT_EQ(lines(), (std::vector<std::string>{kAvailable}));
  EXPECT_EQ(read_file(exe_), kOld);
  EXPECT_TRUE(system_.calls.empty());
  EXPECT_TRUE(fs::is_empty(home_.path() / "tmp"));
}

// The endpoint is judged when the application is built, so no window or check comes into being.
// start() can't be used here because it asserts that the build succeeds.
TEST_F(UpdaterPlugin, SettingsThatAreNotHttpsStopTheStart) {
  fw::Context context = config::generate_context();
  context.plugin_config["updater"] = {{"endpoints", {"http://updates.example/latest.json"}}};
  auto built = make_builder(std::make_unique<fw::headless::HeadlessBackend>()).build(std::move(context));
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().text, "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST_F(UpdaterPlugin, AnEmptyEndpointListIsReportedByTheCheckAtStartAndTheCommands) {
  // A missing endpoint list is no configuration error: the program builds and runs, and only a
  // check reports it.
  start(/*check_at_start=*/true, json{{"pubkey", key_.pubkey_base64()}});
  drain_runtime();
  EXPECT_EQ(lines(), (std::vector<std::string>{"[velvix-desktop] updater unavailable: Updater does not have any endpoints set."}));
  // The page gets the same message without the prefix that the log line carries.
  EXPECT_EQ(outcome(call("check")), "error Updater does not have any endpoints set.");
}

}  // namespace
}  // namespace velvix
