// The start-up check against a hostile HTTPS update server (hostile_server.py, with a CA made for
// the test): each misbehaviour ends in exactly one failure line, in bounded time and memory,
// with nothing installed, and the check returns so the program runs on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "src/update/startup_check.hpp"
#include "tests/common/files.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/src/update/recording_system.hpp"
#include "tests/src/update/signing.hpp"
#include "tests/support/http/child_process.hpp"
#include "tests/support/http/test_ca.hpp"

// The address sanitizer of the test build keeps freed memory in quarantine, so resident memory
// would count every byte ever allocated instead of what is held; this program measures the latter.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0"; }

namespace {

using velvix::testing::read_file;

namespace fs = std::filesystem;
using nlohmann::json;
using namespace velvix::update;
using Clock = std::chrono::steady_clock;

// The expected texts below spell this limit out as "3000 milliseconds", so a change here has to be
// made there too.
constexpr auto kStall = std::chrono::milliseconds(3000);  // long enough for a loaded machine
const std::string kPrefix = "[velvix-desktop] ";
// The old version is the one run() puts in the build facts; the new one comes from the server's
// manifest. The ellipsis is part of the real text here, not the prefix mark that expect_lines()
// understands.
const std::string kAvailable = kPrefix + "update available: 0.1.6 -> 0.1.7 (downloading\u2026)";
// The literal is split after \x7F because a hex escape takes every hex digit that follows:
// unsplit, the E of ELF would become part of the number.
const std::string kOld = std::string("\x7F" "ELF", 4) + " version 0.1.6";
// Differs from kOld, so the content of the program file alone tells whether an installation took
// place.
const std::string kNew = std::string("\x7F" "ELF", 4) + std::string(6000, 'n');  // several TLS records

// The second field of statm is the resident size in pages: 5000 pages of 4096 bytes give 20480000.
// If the file cannot be read, both counts stay 0 and so does the result.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The arguments must begin with the subcommand, which names the failed step in the message.
// ASSERT_EQ leaves only this helper, so the caller carries on after a failure.
void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> command = {"openssl"};
  command.insert(command.end(), args.begin(), args.end());
  ASSERT_EQ(velvix::testing::run_tool(command), 0) << args[0];
}

// Besides the CA's "localhost" certificate: one of the CA's for another host, one of the CA's
// that has expired, and one for "localhost" that signed itself.
void make_bad_certificates(const fs::path& dir) {
  const auto p = [&](const std::string& name) { return (dir / name).string(); };
  // With -nodes the private key is written unencrypted, so openssl does not stop to ask for a
  // passphrase.
  const std::vector<std::string> new_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  // Makes a key and a request, then has the CA sign the request. It reads ca.pem and ca.key from
  // the folder, so make_test_ca() must have run there first.
  const auto signed_by_ca = [&](const std::string& name, const std::string& host, const std::string& days) {
    std::vector<std::string> req = {"req"};
    req.insert(req.end(), new_key.begin(), new_key.end());
    req.insert(req.end(), {"-keyout", p(name + ".key"), "-out", p(name + ".csr"), "-subj", "/CN=" + host});
    openssl(req);
    // The host name is checked against subjectAltName, and signing a request takes its extensions
    // from this file. The unnamed stream closes at the end of the statement, so the text is on
    // disk before openssl reads it.
    std::ofstream(dir / (name + ".ext")) << "subjectAltName=DNS:" << host << "\nextendedKeyUsage=serverAuth\n";
    openssl({"x509", "-req", "-in", p(name + ".csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-CAcreateserial", "-out",
             p(name + ".pem"), "-days", days, "-extfile", p(name + ".ext")});
  };
  signed_by_ca("other", "otherhost.example", "2");
  // Minus one day puts the end of validity before the moment of signing. The host is the right
  // one, so the date is the only thing left to complain about.
  signed_by_ca("expired", "localhost", "-1");
  // Right host and valid dates, but no signature of the CA: the client can object only to the
  // issuer.
  std::vector<std::string> self = {"req", "-x509"};
  self.insert(self.end(), new_key.begin(), new_key.end());
  self.insert(self.end(), {"-keyout", p("self.key"), "-out", p("self.pem"), "-days", "2", "-subj", "/CN=localhost",
                           "-addext", "subjectAltName=DNS:localhost"});
  openssl(self);
  // The server's certificates go by the names that run() takes as its port argument, so the CA's
  // ordinary pair is copied to "good". copy_file throws if the target exists, so this works once
  // per folder.
  fs::copy_file(dir / "server.pem", dir / "good.pem");
  fs::copy_file(dir / "server.key", dir / "good.key");
}

// The certificates, the key and the server process are made once and shared by the tests; the
// program file, the temporary folder and the recording System belong to one test. run() drives the
// whole start-up check against one server path and returns what was logged, how long it took and
// how far memory grew.
class HostileServer : public ::testing::Test {
 protected:
  // Order matters: the certificates, the installer and its signature are all in the folder before
  // the server is started on it.
  static void SetUpTestSuite() {
    dir_ = new velvix::testing::TempDir();
    const fs::path certs = dir_->path() / "server";
    fs::create_directories(certs);
    velvix::testing::make_test_ca(certs);
    make_bad_certificates(certs);
    std::ofstream(certs / "installer", std::ios::binary) << kNew;
    // Made with the key whose public half run() puts in the settings, so an installer that arrives
    // whole and unaltered passes verification.
    std::ofstream(certs / "signature") << key_->sign_base64(kNew);
    server_ = new velvix::testing::HelperProcess(
        {"/usr/bin/python3", std::string(VELVIX_SOURCE_DIR) + "/tests/src/update/hostile_server.py", certs.string()});
    // The server announces itself with one line of JSON that maps each certificate name, and
    // "plain" for http, to its port number.
    ports_ = json::parse(server_->first_line());
  }
  static void TearDownTestSuite() {
    // The process goes first, since it was started on files inside the folder that is removed
    // next.
    delete server_;
    delete dir_;
  }

  // Also called by hand between cases. The rising round number gives new names each time (tmp-1
  // and velvix-1, then tmp-2 and velvix-2), so nothing left by one case can be seen by the next.
  // The program lies beside the temporary folder, not in it, so that folder can be checked for
  // being empty.
  void SetUp() override {
    temp_ = dir_->path() / ("tmp-" + std::to_string(++round_));
    fs::create_directories(temp_);
    exe_ = temp_.parent_path() / ("velvix-" + std::to_string(round_));
    std::ofstream(exe_, std::ios::binary) << kOld;
    fs::permissions(exe_, fs::perms::owner_all);
  }

  struct Outcome {
    std::vector<std::string> lines;
    Clock::duration took;
    std::size_t memory_growth;  // the highest resident size seen, over the size before
  };

  // The port name chooses the certificate the server shows and the path chooses its behaviour; the
  // client connects to localhost in each case.
  Outcome run(const std::string& port, const std::string& path) {
    StartupCheck c;
    const std::string endpoint = "https://localhost:" + std::to_string(ports_[port].get<int>()) + path;
    c.settings = parse_settings(json{{"endpoints", {endpoint}}, {"pubkey", key_->pubkey_base64()}}).value();
    c.facts = BuildFacts{support::semver::parse("0.1.6").value(), {"linux", "x86_64", "unknown"}, "Velvix",
                         (dir_->path() / "server" / "ca.pem").string()};
    c.executable = exe_;
    // Wraps the ordinary client factory and changes only the stall limit, so the real transfer
    // code is under test without long waits.
    c.clients = [](support::http::ClientOptions options) {
      options.stall_limit = kStall;
      return support::http::make_client(options);
    };
    c.environment.temp_folder = temp_;
    c.environment.executable = exe_;
    c.environment.replace_target = exe_;
    c.environment.privileged_installer = "/usr/bin/pkexec";
    c.system = &system_;
    Outcome outcome;
    // The line is only a view, so it is copied into a string before the call returns.
    c.log = [&](std::string_view line) { outcome.lines.emplace_back(line); };

    const std::size_t before = resident_bytes();
    // Starting at the size before keeps the unsigned subtraction below from wrapping when no
    // sample is higher.
    std::atomic<std::size_t> peak = before;
    std::atomic<bool> done = false;
    // Samples every 5 ms while the check runs on this thread. Only the sampler writes the peak, so
    // loading and then storing it loses no update.
    std::thread sampler([&] {
      while (!done) {
        peak = std::max(peak.load(), resident_bytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const auto start = Clock::now();
    run_startup_check(c);
    outcome.took = Clock::now() - start;
    // The sampler ends only once it sees this flag, and it is joined before the peak is read, so
    // the growth comes from a final value.
    done = true;
    sampler.join();
    outcome.memory_growth = peak - before;
    return outcome;
  }

  // Covers the three traces an installation could leave: a call to the System, a changed program
  // file, or something left in the temporary folder.
  void expect_nothing_installed() {
    EXPECT_TRUE(system_.calls.empty());
    EXPECT_EQ(read_file(exe_), kOld);
    EXPECT_TRUE(fs::is_empty(temp_));
  }

  static inline velvix::testing::TempDir* dir_ = nullptr;
  static inline velvix::testing::HelperProcess* server_ = nullptr;
  static inline velvix::testing::TestKey* key_ = new velvix::testing::TestKey();
  static inline json ports_;
  // Static, so that the names stay distinct across tests that share the one folder.
  static inline int round_ = 0;
  fs::path temp_;
  fs::path exe_;
  velvix::testing::RecordingSystem system_;
};

struct Case {
  std::string what;
  std::string port;
  std::string path;
  std::vector<std::string> lines;  // the last one may be a prefix, ending in "…"
};

// The count is asserted first because the loop indexes both lists by the same number; an extra or
// missing line ends the comparison there.
void expect_lines(const std::vector<std::string>& got, const std::vector<std::string>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what << ": " << (got.empty() ? "" : got.back());
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i].ends_with("\u2026") && !want[i].ends_with("(downloading\u2026)")) {
      // The mark takes three bytes in UTF-8, so its size is measured and not taken as 1. "transfer
      // closed with …" is cut to "transfer closed with " and the byte counts that follow are left
      // open.
      const std::string prefix = want[i].substr(0, want[i].size() - std::string("\u2026").size());
      EXPECT_TRUE(got[i].starts_with(prefix)) << what << ": " << got[i];
    } else {
      EXPECT_EQ(got[i], want[i]) << what;
    }
  }
}

// The control case: it shows that the CA, the key and the server work together, so a failure in
// the next test comes from the misbehaviour itself.
TEST_F(HostileServer, AWellBehavedServerInstalls) {
  const auto outcome = run("good", "/ok/latest.json");
  EXPECT_EQ(outcome.lines, std::vector<std::string>{kAvailable});
  EXPECT_EQ(system_.kinds(), (std::vector<std::string>{"spawn", "exit"}));
  EXPECT_EQ(read_file(exe_), kNew);
}

TEST_F(HostileServer, EveryMisbehaviourIsOneLineInBoundedTimeAndMemory) {
  const std::string check = kPrefix + "update check failed: ";
  const std::string failed = kPrefix + "update 0.1.7 failed: ";
  const std::string too_slow = "Operation too slow: less than 1024 bytes received in the last 3000 milliseconds";
  const std::string plain = std::to_string(ports_["plain"].get<int>());
  // A fault before the manifest is accepted gives the "check failed" line alone. Once the manifest
  // is accepted, the "available" line comes first and the installer's failure second. An installer
  // that ends early without an error from the transfer is caught by its signature.
  const std::vector<Case> cases = {
      {"headers dripped", "good", "/drip-head/latest.json",
       {check + "Operation timed out: no response from the server within 3000 milliseconds"}},
      {"endless headers", "good", "/huge-headers/latest.json", {check + "Failure when receiving data from the peer: Header too big"}},
      {"endless chunked manifest", "good", "/endless-chunked/latest.json",
       {check + "error decoding response body: the manifest is larger than 1048576 bytes"}},
      {"redirect loop", "good", "/redirect-loop/latest.json", {check + "Maximum (10) redirects followed"}},
      {"redirect to http", "good", "/redirect-to-http/latest.json",
       {check + "refused a redirect from https to http: http://localhost:" + plain + "/plain/latest.json"}},
      {"redirect to file", "good", "/redirect-to-file/latest.json", {check + "Protocol \"file\" not supported"}},
      {"redirect to ftp", "good", "/redirect-to-ftp/latest.json", {check + "Protocol \"ftp\" not supported"}},
      {"manifest cut mid-signature", "good", "/cut-manifest/latest.json", {check + "transfer closed with \u2026"}},
      {"compressed manifest", "good", "/gzip-manifest/latest.json", {check + "error decoding response body: \u2026"}},
      {"installer dripped", "good", "/drip-body/latest.json", {kAvailable, failed + too_slow}},
      {"slow endless chunked installer", "good", "/slow-endless-chunked/latest.json", {kAvailable, failed + too_slow}},
      {"compressed installer", "good", "/gzip-installer/latest.json", {kAvailable, failed + "The signature verification failed"}},
      {"HTTP/1.0 without length, cut", "good", "/http10-cut/latest.json",
       {kAvailable, failed + "The signature verification failed"}},
      {"1.5 GiB claimed, 8 KiB sent", "good", "/claimed-huge/latest.json", {kAvailable, failed + too_slow}},
      {"certificate for another host", "other", "/ok/latest.json",
       {check + "SSL: no alternative certificate subject name matches target host name 'localhost'"}},
      {"expired certificate", "expired", "/ok/latest.json", {check + "SSL certificate problem: certificate has expired"}},
      {"self-signed certificate", "self", "/ok/latest.json",
       {check + "SSL certificate problem: unable to get local issuer certificate"}},
  };
  // The first https request loads GLib's TLS module and the trust store once per process; that
  // is not what a server makes the program hold, so it happens before anything is measured.
  run("good", "/ok/latest.json");
  // The warm-up run really installed: it left calls in the recorder and kNew in the program file,
  // and either would fail the first case.
  system_.calls.clear();
  SetUp();
  for (const auto& c : cases) {
    // expect_nothing_installed() does not know the case, so the trace adds its name to those
    // failures.
    SCOPED_TRACE(c.what);
    const auto outcome = run(c.port, c.path);
    expect_lines(outcome.lines, c.lines, c.what);
    // Five times the stall limit of 3 seconds, which leaves room for a slow machine but still
    // catches a transfer that never gives up.
    EXPECT_LT(outcome.took, std::chrono::seconds(15)) << c.what;
    // The bound is 8388608 bytes, far below the 1.5 GiB one case claims, so a buffer filled to the
    // claimed size would show. The message shifts by 20 bits, which rounds down to whole MiB.
    EXPECT_LT(outcome.memory_growth, std::size_t{8} << 20) << c.what << ": " << (outcome.memory_growth >> 20) << " MiB";
    expect_nothing_installed();
    SetUp();  // a fresh program and temporary folder for the next case
  }
}

}  // namespace
