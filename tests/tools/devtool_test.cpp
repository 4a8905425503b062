// Runs the built velvix-devtool and checks exit codes and outputs of each command.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/common/files.hpp"
#include "tests/common/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/base64/base64.hpp"

#if VELVIX_DEVTOOL_HAS_URL
#include "support/url/url.hpp"
#endif

// Each test starts the built binary as a child process and compares its exit code, stdout and
// stderr with exact expected text. The fixture puts the binary's path in front of the arguments
// and hands them to run_in, which sends the child's streams to two files in a temporary directory
// and reads them back once the child has ended. The minisign test uses the same helper to run the
// external minisign program, which must therefore be on PATH. The URL tests are compiled only when
// VELVIX_DEVTOOL_HAS_URL is non-zero.
extern char** environ;

namespace {

using velvix::testing::read_file;

namespace fs = std::filesystem;

using velvix::testing::TempDir;

void write_file(const std::string& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// exit_code keeps -1 when the child could not be started or was ended by a signal, so it matches
// none of the codes 0, 1 and 2 that the tests expect.
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs args[0] (searched on PATH) with stdout and stderr captured through files in dir.
Outcome run_in(const TempDir& dir, std::vector<std::string> args) {
  // Both names are reused by each run in the same directory. O_TRUNC below clears the previous
  // run's text, so runs sharing a directory must follow one another.
  const std::string out_path = dir / "stdout", err_path = dir / "stderr";
  std::vector<char*> argv;
  // The pointers refer to the strings inside args, so args must stay unchanged until the spawn;
  // the list has to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads stdin gets end of file at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // The error number is the return value, not errno. A name containing a slash is used as a path,
  // while a bare one such as minisign is looked up on PATH.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Outcome o;
  if (rc != 0) return o;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
  // Read only after waitpid, when the child has finished writing.
  o.out = read_file(out_path);
  o.err = read_file(err_path);
  return o;
}

class Devtool : public ::testing::Test {
 protected:
  Outcome devtool(std::vector<std::string> args) {
    args.insert(args.begin(), VELVIX_DEVTOOL_PATH);
    return run_in(dir_, std::move(args));
  }
  TempDir dir_;
};

// Ends with the newline that the tool's print function adds, since stderr is compared whole.
const char* const kUsage =
    "usage: velvix-devtool url INPUT [BASE] | semver-compare A B | minisign-verify FILE SIGFILE PUBKEY\n";

TEST_F(Devtool, UsageErrorsExit2) {
  // An unknown command and a known command with too few or too many operands all end in the same
  // usage branch.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"help"}, {"semver-compare", "1.0.0"}, {"semver-compare", "1.0.0", "1.0.0", "1.0.0"},
           {"minisign-verify", "a", "b"}, {"url"}, {"url", "a", "b", "c"}}) {
    const auto o = devtool(args);
    EXPECT_EQ(o.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(o.err, kUsage);
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(Devtool, SemverCompare) {
  // A pre-release ranks below its release, and a longer pre-release list above its own prefix.
  // Build metadata counts here too, so 0.1.6+1 is below 0.1.6+2. 0.10.0 against 0.9.0 shows that
  // numbers are compared as numbers, not as text.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"1.0.0", "1.0.0-rc.1", ">\n"},  {"1.0.0-alpha", "1.0.0-alpha.1", "<\n"}, {"0.1.6", "0.1.6", "=\n"},
      {"0.1.6+1", "0.1.6+2", "<\n"},   {"0.1.6", "0.1.6+build.2", "<\n"},     {"0.10.0", "0.9.0", ">\n"},
  };
  for (const auto& [a, b, expected] : cases) {
    const auto o = devtool({"semver-compare", a, b});
    EXPECT_EQ(o.exit_code, 0) << a << " " << b;
    EXPECT_EQ(o.out, expected) << a << " " << b;
    EXPECT_EQ(o.err, "");
  }
  auto o = devtool({"semver-compare", "v1.0.0", "1.0.0"});
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "unexpected character 'v' in major version\n");
  // The first operand is parsed first and is valid here, so the message must come from the second.
  o = devtool({"semver-compare", "1.0.0", "1.0"});
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.err, "unexpected end of input while parsing patch version\n");
}

TEST_F(Devtool, MinisignVerify) {
  // Holds the keys, signatures and minisign's own captured output, apart from dir_, where the
  // tool's output goes.
  const TempDir keys;
  const auto ok = [&](std::vector<std::string> args) { ASSERT_EQ(run_in(keys, std::move(args)).exit_code, 0); };
  write_file(keys / "data", "installer bytes");
  // -W creates the key without a password, so neither this step nor the signing below has to
  // prompt for one.
  ok({"minisign", "-G", "-W", "-p", keys / "a.pub", "-s", keys / "a.key"});
  ok({"minisign", "-G", "-W", "-p", keys / "b.pub", "-s", keys / "b.key"});
  // The first signature covers a hash of the file and the second, made with -l, the file itself.
  // They lead the tool into its streaming and its mapped verification respectively.
  ok({"minisign", "-S", "-s", keys / "a.key", "-m", keys / "data", "-x", keys / "hashed.sig"});
  ok({"minisign", "-S", "-l", "-s", keys / "a.key", "-m", keys / "data", "-x", keys / "legacy.sig"});
  const std::string pub = read_file(keys / "a.pub");
  // Encodes the whole public-key file, comment line included. No file has this text as its name,
  // so the tool falls back to decoding it.
  const std::string pub_base64 = support::base64::encode(
      std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(pub.data()), pub.size()));

  for (const char* sig : {"hashed.sig", "legacy.sig"}) {
    for (const std::string& key : {keys / "a.pub", pub_base64}) {
      const auto o = devtool({"minisign-verify", keys / "data", keys / sig, key});
      EXPECT_EQ(o.exit_code, 0) << sig << " " << key << ": " << o.err;
      EXPECT_EQ(o.out, "signature ok\n");
      EXPECT_EQ(o.err, "");
    }
  }

  // Same length as the signed data with only the last letter changed, so nothing but the content
  // can make verification fail.
  write_file(keys / "tampered", "installer byteS");
  // The tool loads the key, then the signature, then the data file, so each row keeps the earlier
  // inputs valid to reach its own error. In the bad key text, the hyphen at index 3 is the first
  // character outside the Base64 alphabet.
  const std::tuple<std::string, std::string, std::string, std::string> failures[] = {
      {keys / "tampered", keys / "hashed.sig", keys / "a.pub", "The signature verification failed\n"},
      {keys / "tampered", keys / "legacy.sig", pub_base64, "The signature verification failed\n"},
      {keys / "data", keys / "hashed.sig", keys / "b.pub",
       "The signature was created with a different key than the one provided\n"},
      {keys / "data", keys / "a.pub", keys / "a.pub", "Invalid encoding in minisign data\n"},
      {keys / "data", keys / "hashed.sig", "not-a-file-nor-base64", "invalid Base64 character at offset 3\n"},
      {keys / "missing", keys / "hashed.sig", keys / "a.pub",
       "cannot read " + keys / "missing" + ": No such file or directory\n"},
  };
  for (const auto& [file, sig, key, error] : failures) {
    const auto o = devtool({"minisign-verify", file, sig, key});
    EXPECT_EQ(o.exit_code, 1) << file << " " << sig << " " << key;
    EXPECT_EQ(o.err, error) << file << " " << sig << " " << key;
    EXPECT_EQ(o.out, "");
  }
}

#if VELVIX_DEVTOOL_HAS_URL
TEST_F(Devtool, UrlPrintsItsPartsInOrder) {
  // The host is lowercased, /a/../p collapses to /p, and 8080 stays because it is not the https
  // default.
  auto o = devtool({"url", "https://user:pw@EXAMPLE.com:8080/a/../p?q#h"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out,
            R"({"href":"https://user:pw@example.com:8080/p?q#h","origin":"https://example.com:8080",)"
            R"("protocol":"https:","username":"user","password":"pw","host":"example.com:8080",)"
            R"("hostname":"example.com","port":"8080","pathname":"/p","search":"?q","hash":"#h"})"
            "\n");
  EXPECT_EQ(o.err, "");

  // Port 443 is the https default and disappears. Relative to /b/c, the two dots climb from /b/ to
  // the root, giving /x.
  o = devtool({"url", "../x?y", "https://a.test:443/b/c"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out,
            R"({"href":"https://a.test/x?y","origin":"https://a.test","protocol":"https:","username":"",)"
            R"("password":"","host":"a.test","hostname":"a.test","port":"","pathname":"/x","search":"?y","hash":""})"
            "\n");
}

TEST_F(Devtool, UrlFailureCarriesTheParserText) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"url", "no scheme"},
                                               std::vector<std::string>{"url", "https://exa mple.com/"},
                                               std::vector<std::string>{"url", "x", "not a base"}}) {
    // The expected text comes from calling the same parser in this process, so rewording a parser
    // message does not break the test.
    const auto expected = args.size() == 3 ? support::url::parse(args[1], std::string_view(args[2]))
                                           : support::url::parse(args[1]);
    ASSERT_FALSE(expected.has_value());
    const auto o = devtool(args);
    EXPECT_EQ(o.exit_code, 1) << args[1];
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, expected.error().text + "\n");
  }
}
#endif

}  // namespace
