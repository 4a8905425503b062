// The start-up check: every outcome is exactly one line (two when an update is offered), against
// the scripted HTTP stand-in and a recording System, with a real program file to replace.
#include "src/update/startup_check.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/common/files.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/src/update/recording_system.hpp"
#include "tests/src/update/scripted_http.hpp"
#include "tests/src/update/signing.hpp"
#include "tests/support/http/child_process.hpp"
#include "tests/support/http/loopback_server.hpp"
#include "tests/support/http/test_ca.hpp"

namespace {

using velvix::testing::read_file;

namespace fs = std::filesystem;
using nlohmann::json;
using namespace velvix::update;
using velvix::testing::json_reply;
using velvix::testing::RecordingSystem;
using velvix::testing::Reply;
using velvix::testing::ScriptedHttp;
using velvix::testing::TestKey;

// Runs run_startup_check() and judges it by the traces it leaves: the log lines, the recorded
// system calls, the content of the program file and the requests made. task() wires a fresh
// StartupCheck to the fixture, so log lines land in lines_ and calls in system_; a test that runs
// several checks clears them in between. offer() publishes only the manifest, and the installer's
// reply has to be scripted separately. Two tests use the default HTTP client against a local
// server. The closing tests cover how the running program finds its path, settings and arguments.
constexpr const char* kEndpoint = "https://releases.example/latest.json";
constexpr const char* kInstaller = "https://releases.example/Velvix-0.1.7";

// The literal is split because a hex escape takes in every hex digit that follows, and the E of
// ELF would be one. The leading ELF bytes matter: a signed file that starts differently is refused
// as an invalid binary format.
const std::string kOld = std::string("\x7F" "ELF", 4) + " version 0.1.6";
// Same length as kOld and different only in the last digit, so comparing the file's content tells
// which program is installed.
const std::string kNew = std::string("\x7F" "ELF", 4) + " version 0.1.7";

class StartupCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must exist before a check runs, and later tests ask whether it is empty, which
    // would throw for a missing folder.
    fs::create_directory(dir_.path() / "tmp");
    std::ofstream(exe_, std::ios::binary) << kOld;
    // Owner-only read, write and execute, so the file to be replaced is executable like a real
    // program.
    fs::permissions(exe_, fs::perms::owner_all);
  }

  StartupCheck task() {
    StartupCheck c;
    // value() throws if the settings do not parse, so a mistake in them ends the test here instead
    // of showing up as a strange log line.
    c.settings = parse_settings(json{{"endpoints", {kEndpoint}}, {"pubkey", key_.pubkey_base64()}}).value();
    // The running version is 0.1.6, and the target parts correspond to the linux-x86_64 entry that
    // offer() writes.
    c.facts = BuildFacts{support::semver::parse("0.1.6").value(), {"linux", "x86_64", "unknown"}, "Velvix", ""};
    c.executable = exe_;
    c.program_args = {"--flag"};
    c.clients = http_.factory();
    c.environment.temp_folder = dir_.path() / "tmp";
    c.environment.executable = exe_;
    // The file to replace is the program itself, so a successful update shows up directly in exe_.
    c.environment.replace_target = exe_;
    c.environment.privileged_installer = "/usr/bin/pkexec";
    c.system = &system_;
    // The hook writes into the same list as the recorded system calls, so its place before the
    // spawn can be checked.
    c.pre_exit = [this] { system_.calls.push_back({"pre_exit", "", {}, {}}); };
    // The line arrives as a view, so it is copied into a string that outlives the call.
    c.log = [this](std::string_view line) { lines_.emplace_back(line); };
    return c;
  }

  // The version is only a claim in the manifest; nothing ties it to the signed bytes, which some
  // tests below make use of.
  void offer(const std::string& version, const std::string& signature) {
    http_.replies[kEndpoint] = json_reply(
        json{{"version", version}, {"platforms", {{"linux-x86_64", {{"url", kInstaller}, {"signature", signature}}}}}}.dump());
  }

  velvix::testing::TempDir dir_;
  // Initialised from dir_, which therefore has to be declared before it.
  fs::path exe_ = dir_.path() / "velvix";
  TestKey key_;
  ScriptedHttp http_;
  RecordingSystem system_;
  std::vector<std::string> lines_;
};

const std::string kAvailable = "[velvix-desktop] update available: 0.1.6 -> 0.1.7 (downloading\u2026)";

// Status 204 and a version that is not newer lead to the same line. Under semantic versioning
// 0.1.6-rc.1 sorts before 0.1.6, so it is no update either. The signatures are good, which leaves
// the version as the only reason to decline.
TEST_F(StartupCheckTest, UpToDate) {
  http_.replies[kEndpoint] = Reply{204, {}, {}};
  run_startup_check(task());
  EXPECT_EQ(lines_, std::vector<std::string>{"[velvix-desktop] up to date"});

  for (const char* version : {"0.1.6", "0.1.5", "0.1.6-rc.1"}) {
    lines_.clear();
    offer(version, key_.sign_base64(kNew));
    run_startup_check(task());
    EXPECT_EQ(lines_, std::vector<std::string>{"[velvix-desktop] up to date"}) << version;
  }
  EXPECT_TRUE(system_.calls.empty());
  EXPECT_EQ(read_file(exe_), kOld);
}

// "Unavailable" means the updater could not be set up, for lack of endpoints or of a program path.
// "Check failed" means the request itself went wrong.
TEST_F(StartupCheckTest, UnavailableAndFailedChecks) {
  auto c = task();
  c.settings.endpoints.clear();
  run_startup_check(c);
  EXPECT_EQ(lines_, std::vector<std::string>{"[velvix-desktop] updater unavailable: Updater does not have any endpoints set."});

  lines_.clear();
  c = task();
  // The executable is held as a result, so a failure to find the path travels along and is
  // reported only when the check runs.
  c.executable = support::fail("No such file or directory (os error 2)");
  run_startup_check(c);
  EXPECT_EQ(lines_, std::vector<std::string>{"[velvix-desktop] updater unavailable: No such file or directory (os error 2)"});

  lines_.clear();
  http_.replies[kEndpoint] = velvix::testing::send_error("Failed to connect to releases.example port 443: Connection refused");
  run_startup_check(task());
  EXPECT_EQ(lines_, std::vector<std::string>{
                        "[velvix-desktop] update check failed: Failed to connect to releases.example port 443: Connection refused"});

  // A send failure keeps the client's own text, as above, but a refusing status is replaced by a
  // general message.
  lines_.clear();
  http_.replies[kEndpoint] = velvix::testing::status_reply(500);
  run_startup_check(task());
  EXPECT_EQ(lines_, std::vector<std::string>{"[velvix-desktop] update check failed: Could not fetch a valid release JSON from the remote"});
  EXPECT_TRUE(system_.calls.empty());
}

// Each case stops at a different stage: the status, the key, the bytes, the transfer, and last the
// file format. The fourth delivers 3 of 100 bytes, hence 97 remaining. The fifth is signed
// correctly and fails only because it is not an ELF file.
TEST_F(StartupCheckTest, FailedDownloadsAndInstallations) {
  struct Case {
    Reply download;
    std::string signature;
    std::string error;
  };
  TestKey other;
  const std::vector<Case> cases = {
      {Reply{404, {}, {"missing"}}, key_.sign_base64(kNew), "`Download request failed with status: 404 Not Found`"},
      {Reply{200, {}, {kNew}}, other.sign_base64(kNew), "The signature was created with a different key than the one provided"},
      {Reply{200, {}, {"tampered"}}, key_.sign_base64(kNew), "The signature verification failed"},
      {Reply{200, {{"Content-Length", "100"}}, {"\x7F" "EL"}, std::nullopt, "transfer closed with 97 bytes remaining to read"},
       key_.sign_base64(kNew), "transfer closed with 97 bytes remaining to read"},
      {Reply{200, {}, {"%PDF-1.7"}}, key_.sign_base64("%PDF-1.7"), "invalid updater binary format"},
  };
  for (const auto& c : cases) {
    lines_.clear();
    offer("0.1.7", c.signature);
    http_.replies[kInstaller] = c.download;
    run_startup_check(task());
    EXPECT_EQ(lines_, (std::vector<std::string>{kAvailable, "[velvix-desktop] update 0.1.7 failed: " + c.error}));
    // Not even the pre_exit hook may run, since the program keeps going after a failed download.
    EXPECT_TRUE(system_.calls.empty()) << c.error;
    EXPECT_EQ(read_file(exe_), kOld);
    // Nothing may be left behind in the temporary folder after a failure.
    EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));
  }

  lines_.clear();
  offer("0.1.7", key_.sign_base64(kNew));
  http_.replies[kInstaller] = Reply{200, {}, {kNew}};
  // The failure now comes as late as possible: pre_exit has run and the new program was asked to
  // start. The old file must be in place afterwards, and the missing exit call shows that this
  // process carries on.
  system_.spawn_error = "Exec format error (os error 8)";
  run_startup_check(task());
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        kAvailable, "[velvix-desktop] update 0.1.7 failed: could not start the new program: Exec format error (os error 8)"}));
  EXPECT_EQ(read_file(exe_), kOld);
  EXPECT_EQ(system_.kinds(), (std::vector<std::string>{"pre_exit", "spawn"}));
}

TEST_F(StartupCheckTest, AnInstalledUpdateEndsTheProcessWithoutAnotherLine) {
  offer("0.1.7", key_.sign_base64(kNew));
  // The announced length is the true one, 18 bytes: four of ELF marker and 14 of text.
  http_.replies[kInstaller] = Reply{200, {{"Content-Length", std::to_string(kNew.size())}}, {kNew}};
  run_startup_check(task());
  EXPECT_EQ(lines_, std::vector<std::string>{kAvailable});
  EXPECT_EQ(system_.kinds(), (std::vector<std::string>{"pre_exit", "spawn", "exit"}));
  // Entry 0 is pre_exit, 1 the spawn and 2 the exit. The new program must receive the arguments of
  // the old one, and the exit status is recorded as text in the program field.
  EXPECT_EQ(system_.calls[1].args, std::vector<std::string>{"--flag"});
  EXPECT_EQ(system_.calls[2].program, "0");
  EXPECT_EQ(read_file(exe_), kNew);
}

TEST_F(StartupCheckTest, QuittingDuringAStalledDownloadLeavesNothing) {
  // Declared before the server because the handler writes to it and it must live longer.
  std::atomic<bool> quit = false;
  velvix::testing::LoopbackHttpServer server([&](const velvix::testing::HttpRequest& req, velvix::testing::HttpConnection& c) {
    if (req.target == "/latest.json") {
      // This manifest has url and signature at the top level, without the platforms map that
      // offer() uses. The port is known only once the server exists, so the address is built
      // inside the handler.
      c.respond(200, "OK",
                json{{"version", "0.1.7"}, {"url", "http://127.0.0.1:" + std::to_string(server.port()) + "/installer"},
                     {"signature", key_.sign_base64(kNew)}}
                    .dump());
    } else {
      // Promises 100,000,000 bytes and delivers a few, so the download can end only through the
      // flag.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n\x7F" "ELF and then nothing");
      quit = true;  // the user quits while the download stalls
      c.wait_for_close();
    }
  });
  auto c = task();
  // The loopback endpoint is plain HTTP, hence the additional setting.
  c.settings = parse_settings(json{{"endpoints", {server.url("/latest.json")}}, {"pubkey", key_.pubkey_base64()},
                                   {"dangerousInsecureTransportProtocol", true}})
                   .value();
  // The scripted client looks at the flag only between chunks and cannot stall, so this takes the
  // real one.
  c.clients = support::http::default_factory();
  c.cancel = &quit;
  run_startup_check(c);
  // A download that the user cancelled is not reported as failed; the line about the available
  // update stays the last one.
  EXPECT_EQ(lines_, std::vector<std::string>{kAvailable});
  EXPECT_TRUE(system_.calls.empty());
  EXPECT_EQ(read_file(exe_), kOld);
  EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));
}

// A server that offers an older signed build under a newer version number: the start-up check
// installs it once and then, on every later start where the program still reports the old
// version, refuses the same signed offer instead of replacing the program again.
TEST_F(StartupCheckTest, TheSameSignedOfferIsNeverInstalledTwiceInARow) {
  // Nothing in the test creates the config folder, so writing the record has to create it as well.
  const fs::path record = dir_.path() / "config" / std::string(kInstalledRecordName);
  const std::string signature = key_.sign_base64(kNew);
  // The manifest claims 9.9.9 while the signed bytes are kNew, so the version and the program do
  // not agree.
  offer("9.9.9", signature);
  http_.replies[kInstaller] = Reply{200, {}, {kNew}};
  // The same task is used for every start below. Its facts stay at 0.1.6, which plays the program
  // that still reports its old version after the update.
  auto c = task();
  c.installed_record = record;
  const auto available = "[velvix-desktop] update available: 0.1.6 -> 9.9.9 (downloading\u2026)";

  run_startup_check(c);  // installed; the "new" program is really 0.1.6 again
  EXPECT_EQ(lines_, std::vector<std::string>{available});
  EXPECT_EQ(system_.kinds(), (std::vector<std::string>{"pre_exit", "spawn", "exit"}));
  ASSERT_TRUE(fs::exists(record));
  // Exactly read and write for the owner; masking with all leaves the other mode bits to be
  // compared as absent.
  EXPECT_EQ(fs::status(record).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Puts the old content back, so that a second installation would be visible in the file.
  std::ofstream(exe_, std::ios::binary) << kOld;
  // Two rounds show that the refusal itself does not use up the record.
  for (int start = 0; start < 2; ++start) {
    lines_.clear();
    system_.calls.clear();
    // The count is taken before the run; the single request added afterwards is the manifest.
    const auto requests = http_.seen.size();
    run_startup_check(c);
    EXPECT_EQ(lines_, (std::vector<std::string>{
                          available, "[velvix-desktop] update 9.9.9 failed: this update was installed before, but the program "
                                     "still reports version 0.1.6"}));
    EXPECT_TRUE(system_.calls.empty());
    EXPECT_EQ(http_.seen.size(), requests + 1) << "the installer is not downloaded again";
    EXPECT_EQ(read_file(exe_), kOld);
  }

  // Another signed build is a new offer.
  const std::string newer = std::string("\x7F" "ELF", 4) + " version 9.9.9";
  // The version is the same as before but the bytes differ, and so does the signature. That is
  // enough for the offer to be accepted again.
  offer("9.9.9", key_.sign_base64(newer));
  http_.replies[kInstaller] = Reply{200, {}, {newer}};
  lines_.clear();
  run_startup_check(c);
  EXPECT_EQ(lines_, std::vector<std::string>{available});
  // The last refused round left the call list empty, so these three entries belong to this run
  // alone.
  EXPECT_EQ(system_.kinds(), (std::vector<std::string>{"pre_exit", "spawn", "exit"}));
  EXPECT_EQ(read_file(exe_), newer);
}

// An installation that fails leaves the program as it was, so the same offer may be tried again.
TEST_F(StartupCheckTest, AFailedInstallationIsNotRemembered) {
  // The record goes into a folder that already exists, so a missing folder cannot be why the file
  // is absent later.
  const fs::path record = dir_.path() / std::string(kInstalledRecordName);
  offer("0.1.7", key_.sign_base64(kNew));
  http_.replies[kInstaller] = Reply{200, {}, {kNew}};
  system_.spawn_error = "Exec format error (os error 8)";
  auto c = task();
  c.installed_record = record;
  // The second start must fail with the same start error. Had the first attempt been remembered,
  // it would report an update installed before instead.
  for (int start = 0; start < 2; ++start) {
    lines_.clear();
    run_startup_check(c);
    EXPECT_EQ(lines_, (std::vector<std::string>{
                          kAvailable, "[velvix-desktop] update 0.1.7 failed: could not start the new program: Exec format error (os error 8)"}));
    EXPECT_FALSE(fs::exists(record));
  }
}

// A signature covers the installer, not the version the manifest claims for it: an old signed
// build offered as a newer version is told by its signing time, which minisign states in the
// trusted comment (proven by the download's verification).
TEST_F(StartupCheckTest, AnUpdateSignedBeforeThisBuildWasReleasedIsRefused) {
  // The floor for the signing time. The table tries one second below it, the exact second and a
  // later time; only a time strictly before it is refused.
  constexpr std::int64_t kReleased = 1750000000;  // 2025-06-15T15:06:40Z
  const std::string failed = "[velvix-desktop] update 0.1.7 failed: ";
  // Besides early times, a timestamp that is not plain digits is refused, and so is a comment that
  // states two of them, even though the second one lies after the release.
  const struct {
    std::string trusted;
    std::int64_t release_time;
    std::string error;  // empty: installed
  } cases[] = {
      {"timestamp:1700000000\tfile:installer", kReleased,
       "the update was signed at 2023-11-14T22:13:20Z, before this build was released (2025-06-15T15:06:40Z)"},
      {"timestamp:1749999999\tfile:installer\thashed", kReleased,
       "the update was signed at 2025-06-15T15:06:39Z, before this build was released (2025-06-15T15:06:40Z)"},
      {"timestamp:17e8\tfile:installer", kReleased, "invalid timestamp in the signature's trusted comment"},
      {"timestamp:1700000000\ttimestamp:1800000000", kReleased, "invalid timestamp in the signature's trusted comment"},
      {"timestamp:1750000000\tfile:installer", kReleased, ""},
      {"timestamp:1800000000\tfile:installer", kReleased, ""},
      {"release 0.1.7", kReleased, ""},                       // no time stated: taken as signed now
      {"timestamp:1700000000\tfile:installer", 0, ""},       // no floor
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trusted + " / " + std::to_string(c.release_time));
    lines_.clear();
    system_.calls.clear();
    // Earlier cases may have installed kNew, so each one starts from the old program again.
    std::ofstream(exe_, std::ios::binary) << kOld;
    // The trusted comment is covered by the signature file's second signature, so every case is
    // signed anew with its own text.
    offer("0.1.7", key_.sign_base64(kNew, true, c.trusted));
    http_.replies[kInstaller] = Reply{200, {}, {kNew}};
    const auto requests = http_.seen.size();
    auto startup = task();
    startup.release_time = c.release_time;
    run_startup_check(startup);
    if (c.error.empty()) {
      EXPECT_EQ(lines_, std::vector<std::string>{kAvailable});
      EXPECT_EQ(system_.kinds(), (std::vector<std::string>{"pre_exit", "spawn", "exit"}));
      EXPECT_EQ(read_file(exe_), kNew);
    } else {
      EXPECT_EQ(lines_, (std::vector<std::string>{kAvailable, failed + c.error}));
      // Only the manifest was requested: the signing time is read from the signature it carries,
      // before the installer is fetched.
      EXPECT_EQ(http_.seen.size(), requests + 1) << "nothing downloaded";
      EXPECT_TRUE(system_.calls.empty());
      EXPECT_EQ(read_file(exe_), kOld);
    }
  }
}

// The dev-build path end to end: an HTTPS update server whose certificate comes from a test CA,
// trusted only through the CA file setting.
TEST_F(StartupCheckTest, OverHttpsWithTheTestCa) {
  // The CA's files go into a different folder from the one handed to the server.
  const fs::path served = dir_.path() / "served";
  fs::create_directories(served);
  fs::create_directories(dir_.path() / "ca");
  const auto ca = velvix::testing::make_test_ca(dir_.path() / "ca");
  velvix::testing::HelperProcess server({"/usr/bin/python3", std::string(VELVIX_SOURCE_DIR) + "/tests/support/http/tls_server.py",
                                         ca.server_pem.string(), ca.server_key.string(), served.string()});
  // The first line the helper prints is its port. The manifest needs that port for the installer's
  // address, so it is written only after the server has started.
  const std::string origin = "https://localhost:" + server.first_line();
  std::ofstream(served / "Velvix-0.1.7", std::ios::binary) << kNew;
  std::ofstream(served / "latest.json")
      << json{{"version", "0.1.7"}, {"platforms", {{"linux-x86_64", {{"url", origin + "/Velvix-0.1.7"}, {"signature", key_.sign_base64(kNew)}}}}}}.dump();

  auto c = task();
  c.settings = parse_settings(json{{"endpoints", {origin + "/latest.json"}}, {"pubkey", key_.pubkey_base64()}}).value();
  c.clients = support::http::default_factory();

  run_startup_check(c);  // the system's trust store does not know the test CA
  // One line means that the check ended at the manifest request and no update was offered.
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("[velvix-desktop] update check failed: ")) << lines_[0];
  // The rest of the message comes from the TLS code, so only this word is looked for.
  EXPECT_NE(lines_[0].find("certificate"), std::string::npos) << lines_[0];

  lines_.clear();
  // The CA file is the only thing that changes between the two runs. It has to apply to the
  // manifest request and to the installer download alike, or the update could not complete.
  c.facts.ca_file = ca.ca_pem.string();
  run_startup_check(c);
  EXPECT_EQ(lines_, std::vector<std::string>{kAvailable});
  EXPECT_EQ(system_.kinds(), (std::vector<std::string>{"pre_exit", "spawn", "exit"}));
  EXPECT_EQ(read_file(exe_), kNew);
}

TEST(RunningProgram, ReadsTheExecutableAndTheBuildSettings) {
  const auto program = running_program();
  ASSERT_TRUE(program.executable) << program.executable.error().text;
  EXPECT_TRUE(program.executable->is_absolute());
  // This is the name of the test program itself, so renaming that program means changing this line
  // too.
  EXPECT_EQ(program.executable->filename(), "update_logic_test");
  EXPECT_EQ(program.environment.executable, *program.executable);
  EXPECT_EQ(program.environment.os, "linux");
  EXPECT_TRUE(fs::path(program.environment.privileged_installer).is_absolute());
  EXPECT_FALSE(program.environment.temp_folder.empty());
  // The arguments this test was started with, without its own path.
  const std::vector<std::string> argv = ::testing::internal::GetArgvs();
  // The list kept by GoogleTest begins with the program's path, which running_program() leaves
  // out.
  EXPECT_EQ(program.program_args, std::vector<std::string>(argv.begin() + 1, argv.end()));
}

// A NUL ends each argument and the first one, the program, is dropped. A space does not separate,
// so "a b" stays one argument.
TEST(RunningProgram, ArgumentsFromTheCommandLineText) {
  using namespace std::string_literals;
  const struct {
    // The table entries need the s suffix: a plain literal converted to a string would stop at its
    // first NUL and lose all arguments.
    std::string cmdline;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"/usr/bin/velvix-desktop\0"s, {}},
      {"/usr/bin/velvix-desktop\0--flag\0a b\0"s, {"--flag", "a b"}},
      {"/usr/bin/velvix-desktop\0\0x\0"s, {"", "x"}},             // an empty argument stays
      {"/usr/bin/velvix-desktop\0last"s, {"last"}},              // no NUL after the last one
      {"velvix\0caf\xC3\xA9\0\xFF\0"s, {"caf\xC3\xA9", "\xFF"}},  // bytes as they are
  };
  for (const auto& c : cases) EXPECT_EQ(arguments_from_cmdline(c.cmdline), c.args) << c.cmdline;
}

}  // namespace
