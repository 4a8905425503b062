/*
 * Checks a bundle type that is stored inside a program as a marker: a fixed prefix followed by a
 * 16-byte field that patching overwrites in place. The tests work at three levels: marker_value
 * and set_marker on strings in memory, patch_file on files, and a patched copy of the probe
 * program that is run to see what it reports. The fixture gives each of its tests a fresh copy, so
 * the built probe itself stays unpatched. Failure tests compare the exact message and then look
 * for changed content or leftover files.
 */
#include "support/bundle/bundle_type.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/files.hpp"
#include "tests/common/temp_dir.hpp"

namespace {

using velvix::testing::read_file;
using velvix::testing::write_file;

namespace fs = std::filesystem;
using support::bundle::marker_value;
using support::bundle::patch_file;
using support::bundle::set_marker;
using velvix::testing::TempDir;

// Runs `program` and returns what it printed on stdout.
std::string run(const fs::path& program) {
  // The single quotes make the shell take the path as one word, even with spaces in it.
  std::FILE* pipe = ::popen(("'" + program.string() + "'").c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int status = ::pclose(pipe);
  // Output counts only when the program ends with status 0. The number is pclose's raw wait
  // status, so an exit code of 1 gives "exit status 256".
  return status == 0 ? out : "exit status " + std::to_string(status);
}

// The order of the entries is unspecified, so comparing the result with a fixed list suits only a
// folder with a single entry, as in the tests here.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// A marker as the build lays it out: the prefix and a 16-byte NUL-padded field.
std::string marker(const std::string& value) {
  std::string field = value;
  // The padding gives every marker the same length: for "deb" it is 19 + 3 + 13 = 35 bytes.
  field.resize(support::bundle::marker_field_size, '\0');
  return "VELVIX_BUNDLE_TYPE=" + field;
}

class PatchedProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(BUNDLE_PROBE, copy_);
    // The copy must be executable, and 0750 is unusual enough to show whether patching kept the
    // mode or fell back to a default.
    fs::permissions(copy_, fs::perms(0750));
  }
  TempDir dir_{"bundle-test"};
  // Declared after dir_ because its initializer calls dir_.path(), and members are initialized in
  // declaration order.
  fs::path copy_ = dir_.path() / "probe";
};

TEST(BundleType, UnpatchedBuildSaysUnknown) {
  EXPECT_EQ(support::bundle::bundle_type(), "unknown");
  EXPECT_EQ(run(BUNDLE_PROBE), "unknown");
  EXPECT_EQ(marker_value(read_file(BUNDLE_PROBE)), "unknown");
}

TEST_F(PatchedProbe, EveryKnownTypeIsReadBackByTheRunningProgram) {
  // All rounds patch the same copy, so from the second round on one known type replaces another
  // instead of "unknown".
  for (std::string_view type : support::bundle::known_types) {
    SCOPED_TRACE(type);
    ASSERT_EQ(patch_file(copy_, type), support::Result<void>());
    EXPECT_EQ(run(copy_), type);
    EXPECT_EQ(marker_value(read_file(copy_)), std::string(type));
  }
  // The copy keeps its permission bits and its size; the original is untouched.
  EXPECT_EQ(fs::status(copy_).permissions(), fs::perms(0750));
  EXPECT_EQ(fs::file_size(copy_), fs::file_size(BUNDLE_PROBE));
  EXPECT_EQ(run(BUNDLE_PROBE), "unknown");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"probe"});
}

TEST_F(PatchedProbe, OnlyTheFieldChanges) {
  const std::string before = read_file(copy_);
  ASSERT_TRUE(patch_file(copy_, "appimage"));
  const std::string after = read_file(copy_);
  ASSERT_EQ(before.size(), after.size());
  std::size_t first = 0, last = 0, count = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    if (count++ == 0) first = i;
    last = i;
  }
  EXPECT_GT(count, 0u);
  EXPECT_LT(last - first, support::bundle::marker_field_size);
  // This works because "unknown" and "appimage" differ in their first letter, so `first` is the
  // start of the field and the 19 bytes before it are the prefix. The last difference is the NUL
  // that became "e", seven bytes further on.
  EXPECT_EQ(after.substr(first - 19, 19), "VELVIX_BUNDLE_TYPE=");
}

TEST_F(PatchedProbe, AValueTheProgramDoesNotKnowReadsAsUnknown) {
  // A later packager may write a type this build has never heard of.
  std::string image = read_file(copy_);
  const auto at = image.find(marker("unknown"));
  ASSERT_NE(at, std::string::npos);
  // The bytes are replaced by hand because set_marker refuses a type it does not know. Old and new
  // marker are both 35 bytes, so nothing else in the executable moves.
  image.replace(at, marker("").size(), marker("flatpak"));
  write_file(copy_, image);
  EXPECT_EQ(run(copy_), "unknown");
  EXPECT_EQ(marker_value(image), "flatpak");
}

TEST(SetMarker, RefusesTypesItDoesNotKnow) {
  std::string image = "head" + marker("unknown") + "tail";
  const std::string original = image;
  // The explicit length of 4 keeps the NUL in the string; without it the literal would end after
  // "deb", which is a valid type. The last entry has 20 characters and would not fit the field
  // either.
  const std::vector<std::string> refused = {"", "DEB", "debian", "deb ", std::string("deb\0", 4), "appimage2", "../x", "unknown-package-type"};
  for (const std::string& type : refused) {
    SCOPED_TRACE(type);
    EXPECT_EQ(set_marker(image, type), support::fail("unknown bundle type `" + type + "`"));
  }
  EXPECT_EQ(image, original);
}

TEST(SetMarker, FindsTheOneWellFormedMarker) {
  struct Case {
    const char* name;
    std::string image;
    // Holds either the type that must be read or the error expected from reading and writing
    // alike.
    support::Result<std::string> value;
  };
  const std::string prefix = "VELVIX_BUNDLE_TYPE=";
  // Where the prefix stands twice in a row, the 16 bytes after the first one are
  // `VELVIX_BUNDLE_TY`, which is no value. The search has to resume inside those bytes, because
  // the real marker starts there; skipping the whole rejected field would miss it.
  const Case cases[] = {
      {"plain", "x" + marker("unknown") + "y", "unknown"},
      {"at the very start and end", marker("deb"), "deb"},
      {"none", "nothing to see here", support::fail("no bundle-type marker in the file")},
      {"empty file", "", support::fail("no bundle-type marker in the file")},
      {"prefix cut off by the end", "abc" + prefix + "unkn", support::fail("no bundle-type marker in the file")},
      {"field cut off by the end", "abc" + marker("unknown").substr(0, 30), support::fail("no bundle-type marker in the file")},
      {"empty value", marker(""), support::fail("no bundle-type marker in the file")},
      {"no NUL in the field", prefix + "abcdefghijklmnop", support::fail("no bundle-type marker in the file")},
      {"bytes after the value", prefix + "deb" + std::string(6, '\0') + "x" + std::string(6, '\0'),
       support::fail("no bundle-type marker in the file")},
      {"upper case", marker("DEB"), support::fail("no bundle-type marker in the file")},
      // The prefix as plain text (a log line, a help text) is not a marker.
      {"prefix in text beside the marker", prefix + "deb is the Debian value\n" + marker("unknown"), "unknown"},
      {"prefix text right before the marker", prefix + marker("deb"), "deb"},
      {"two markers", marker("unknown") + "..." + marker("deb"),
       support::fail("more than one bundle-type marker in the file")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(marker_value(c.image), c.value);
    std::string image = c.image;
    // No case starts out as "nsis", so reading it back proves that the write took place.
    const auto r = set_marker(image, "nsis");
    if (c.value) {
      ASSERT_TRUE(r);
      EXPECT_EQ(marker_value(image), "nsis");
      EXPECT_EQ(image.size(), c.image.size());
    } else {
      EXPECT_EQ(r, support::fail(c.value.error().text));
      EXPECT_EQ(image, c.image);
    }
  }
}

TEST(SetMarker, ALongerValueIsFullyReplacedByAShorterOne) {
  std::string image = "<" + marker("appimage") + ">";
  ASSERT_TRUE(set_marker(image, "deb"));
  EXPECT_EQ(image, "<" + marker("deb") + ">");
}

TEST(SetMarker, LargeImage) {
  // 64 MiB of NULs with the marker in the last 35 bytes: the search must get through the whole
  // image and accept a field that ends exactly where the image does.
  std::string image(64u << 20, '\0');
  const std::string m = marker("unknown");
  image.replace(image.size() - m.size(), m.size(), m);
  ASSERT_TRUE(set_marker(image, "rpm"));
  EXPECT_EQ(image.substr(image.size() - m.size()), marker("rpm"));
}

TEST(PatchFile, ReadFailuresNameThePath) {
  TempDir dir("bundle-test");
  const std::string missing = dir / "missing";
  EXPECT_EQ(patch_file(missing, "deb"), support::fail("cannot read " + missing + ": No such file or directory"));
  EXPECT_EQ(patch_file(dir.path(), "deb"),
            support::fail("cannot read " + dir.path().string() + ": Is a directory"));
  // A FIFO must neither block nor be replaced.
  const std::string fifo = dir / "fifo";
  // Nobody opens the other end, so an ordinary blocking open for reading would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(patch_file(fifo, "deb"), support::fail("cannot read " + fifo + ": Invalid argument"));
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(PatchFile, AFileWithoutMarkerIsLeftAsItWas) {
  TempDir dir("bundle-test");
  const fs::path file = dir.path() / "plain";
  write_file(file, "no marker in here");
  EXPECT_EQ(patch_file(file, "deb"), support::fail("no bundle-type marker in the file"));
  EXPECT_EQ(read_file(file), "no marker in here");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"plain"});
}

int written_before_full = 0;
ssize_t disk_full_after_a_few_bytes(int fd, const void* data, std::size_t size) {
  // The budget is checked before a write, not during it: 12 goes to 7, 2 and -3, so three writes
  // put down 15 bytes and the fourth fails. By then the ten digits and five bytes of the prefix
  // are written, which must not show up in the target.
  if (written_before_full > 0) {
    const auto n = ::write(fd, data, std::min<std::size_t>(size, 5));
    written_before_full -= static_cast<int>(n);
    return n;
  }
  errno = ENOSPC;
  return -1;
}

TEST(PatchFile, AFullDiskLeavesTheFileAsItWasAndNoTemporaryFile) {
  TempDir dir("bundle-test");
  const fs::path file = dir.path() / "app";
  const std::string original = "0123456789" + marker("unknown") + "abcdef";
  write_file(file, original);
  written_before_full = 12;
  EXPECT_EQ(patch_file(file, "deb", disk_full_after_a_few_bytes),
            support::fail("cannot write " + file.string() + ": No space left on device"));
  EXPECT_EQ(read_file(file), original);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"app"});
}

int interruptions = 0;
ssize_t one_byte_at_a_time_with_interruptions(int fd, const void* data, std::size_t size) {
  // Calls 0, 3, 6 and so on fail, the very first included, and the others take one byte. The 51
  // bytes of the test file thus need 77 calls.
  if (interruptions++ % 3 == 0) {
    errno = EINTR;
    return -1;
  }
  return ::write(fd, data, std::min<std::size_t>(size, 1));
}

TEST(PatchFile, ShortAndInterruptedWritesStillWriteEverything) {
  TempDir dir("bundle-test");
  const fs::path file = dir.path() / "app";
  write_file(file, "0123456789" + marker("unknown") + "abcdef");
  ASSERT_TRUE(patch_file(file, "appimage", one_byte_at_a_time_with_interruptions));
  EXPECT_EQ(read_file(file), "0123456789" + marker("appimage") + "abcdef");
}

}  // namespace
