/*
 * Exercises whole-file replacement, reading and folder creation on the real filesystem, inside
 * temporary folders. Where a failure is needed, a test sets fields of a FaultyOs and passes it as
 * the last argument, so the system calls of the code under test go through it. The test then
 * checks the returned error text, the bytes on disk and often the folder listing, where a leftover
 * temporary file would show. A FaultyOs keeps its faults and counts between calls, so independent
 * cases each need their own.
 */
#include "support/fs/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/files.hpp"
#include "tests/common/temp_dir.hpp"

namespace sfs = support::fs;
namespace stdfs = std::filesystem;
using velvix::testing::TempDir;

namespace {

using velvix::testing::read_file;
using velvix::testing::write_file;

// Lists one level only, dot files included, so a hidden temporary file is seen too. The set makes
// the comparison independent of the order in which the folder is read.
std::set<std::string> names_in(const stdfs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

mode_t mode_of(const stdfs::path& path) {
  struct stat st {};
  // lstat looks at a symbolic link itself, not at what it points to. If the call fails, the test
  // is marked failed and the zeroed struct gives mode 0.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  // Drops the file type but keeps the setuid, setgid and sticky bits, so a match with 0600 also
  // shows that none of those is set.
  return st.st_mode & 07777;
}

// Sets the umask for one test and restores it.
class Umask {
 public:
  // The mask belongs to the whole process, and umask() can only be read by setting it, which is
  // why the old value is caught here.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  // A copy would put the old mask back a second time, at a moment when another mask may be in
  // force.
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

// The real OS with failures injected by call.
class FaultyOs : public sfs::Os {
 public:
  int open_errno = 0;           // every open for writing fails with this
  // In this and the other errno fields, 0 means the real call is made.
  int mkdir_errno = 0;
  int write_errno = 0;          // fails once `write_ok_bytes` bytes have gone through
  // Counts only together with write_errno; left at 0, the very first write fails.
  std::size_t write_ok_bytes = 0;
  std::size_t max_chunk = std::numeric_limits<std::size_t>::max();  // short writes
  int eintr_writes = 0;         // the first n writes are interrupted before writing anything
  bool zero_write = false;      // write returns 0
  // File and folder flushes fail separately because they fall on different sides of the rename:
  // before it the old file must survive, after it the new one is already in place.
  int file_fsync_errno = 0;
  int folder_fsync_errno = 0;
  // Shared by files and folders, and used up before either of the two errors above is considered.
  int eintr_fsyncs = 0;
  int close_errno = 0;
  int rename_errno = 0;
  int read_errno = 0;
  int eintr_reads = 0;
  int unlinks = 0;

  int open(const char* path, int flags, mode_t mode) override {
    // Read-only opens lack this bit, so reading a file or opening a folder to flush it still works
    // while writing is refused.
    if (open_errno != 0 && (flags & O_WRONLY) != 0) return fail(open_errno);
    const int fd = Os::open(path, flags, mode);
    // fsync gets only a number, so folder descriptors are noted here for it to tell the two kinds
    // apart.
    if (fd >= 0 && (flags & O_DIRECTORY) != 0) folder_fds_.insert(fd);
    return fd;
  }
  int mkdir(const char* path, mode_t mode) override {
    if (mkdir_errno != 0) return fail(mkdir_errno);
    return Os::mkdir(path, mode);
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    // Interruptions come before the other write faults and leave written_ alone, as nothing has
    // reached the file.
    if (eintr_writes > 0) {
      --eintr_writes;
      return fail(EINTR);
    }
    if (zero_write) return 0;
    if (write_errno != 0 && written_ >= write_ok_bytes) return fail(write_errno);
    std::size_t n = std::min(size, max_chunk);
    // Cuts the write so that the limit is hit exactly: with 4096 allowed and 100,000 bytes
    // offered, 4096 go through and the next call fails. The subtraction cannot wrap, since the
    // check above has already returned once written_ reaches the limit.
    if (write_errno != 0) n = std::min(n, write_ok_bytes - written_);
    const ssize_t done = Os::write(fd, data, n);
    // A failed real write returns -1, which would become a huge number if it were added as a
    // size_t.
    if (done > 0) written_ += static_cast<std::size_t>(done);
    return done;
  }
  int fsync(int fd) override {
    if (eintr_fsyncs > 0) {
      --eintr_fsyncs;
      return fail(EINTR);
    }
    const bool folder = folder_fds_.contains(fd);
    if (folder && folder_fsync_errno != 0) return fail(folder_fsync_errno);
    if (!folder && file_fsync_errno != 0) return fail(file_fsync_errno);
    return Os::fsync(fd);
  }
  int close(int fd) override {
    // The system gives closed numbers out again; one left in the set would make a later file count
    // as a folder.
    folder_fds_.erase(fd);
    // The descriptor is really closed before the injected error is reported, so a failing case
    // leaks none.
    const int result = Os::close(fd);
    if (close_errno != 0) return fail(close_errno);
    return result;
  }
  int rename(const char* from, const char* to) override {
    if (rename_errno != 0) return fail(rename_errno);
    return Os::rename(from, to);
  }
  int unlink(const char* path) override {
    ++unlinks;
    return Os::unlink(path);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    if (eintr_reads > 0) {
      --eintr_reads;
      return fail(EINTR);
    }
    if (read_errno != 0) return fail(read_errno);
    // At most 7 bytes a call, so anything longer takes several reads to collect.
    return Os::read(fd, buffer, std::min<std::size_t>(size, 7));  // short reads too
  }

 private:
  static int fail(int error) {
    errno = error;
    return -1;
  }
  // A running total over all files written through this object, not per descriptor.
  std::size_t written_ = 0;
  std::set<int> folder_fds_;
};

const std::string kOld = "{\n  \"theme\": \"dark\"\n}";
const std::string kNew(100'000, 'n');  // larger than any single chunk the fakes let through

TEST(OsErrorText, FormIsDescriptionThenOsErrorNumber) {
  EXPECT_EQ(sfs::os_error_text(ENOSPC), "No space left on device (os error 28)");
  EXPECT_EQ(sfs::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(sfs::os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(sfs::os_error_text(EIO), "Input/output error (os error 5)");
  EXPECT_EQ(sfs::os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

// A caller that branches on why a file call failed reads the number, not the text.
TEST(OsErrorText, FailuresCarryTheirNumberAndSayTheSame) {
  velvix::testing::TempDir dir("fs-kind");
  const auto missing = sfs::read_file(dir.path() / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, support::ErrorKind::os);
  EXPECT_EQ(missing.error().os_code, ENOENT);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
  // Equal to the same words however they were made: the kind is for branching.
  EXPECT_EQ(missing.error(), support::Error{"No such file or directory (os error 2)"});
}

// Every injected failure: the exact text, the old file byte for byte, no temporary file left.
TEST(WriteFile, FailuresKeepTheOldFileAndLeaveNoTemporaryFile) {
  struct Case {
    const char* name;
    std::function<void(FaultyOs&)> inject;
    const char* error;
  };
  // Each fault strikes before the rename has taken effect, so the old file must survive every one.
  // A write that returns 0 sets no errno of its own: it has to be reported as EIO, because trying
  // again could go on for ever.
  const std::vector<Case> cases = {
      {"ENOSPC on the first write", [](FaultyOs& os) { os.write_errno = ENOSPC; }, "No space left on device (os error 28)"},
      {"ENOSPC midway", [](FaultyOs& os) { os.write_errno = ENOSPC; os.write_ok_bytes = 4096; },
       "No space left on device (os error 28)"},
      {"EIO on write", [](FaultyOs& os) { os.write_errno = EIO; os.write_ok_bytes = 10; }, "Input/output error (os error 5)"},
      {"write that takes nothing", [](FaultyOs& os) { os.zero_write = true; }, "Input/output error (os error 5)"},
      {"EIO on fsync", [](FaultyOs& os) { os.file_fsync_errno = EIO; }, "Input/output error (os error 5)"},
      {"EDQUOT on close", [](FaultyOs& os) { os.close_errno = EDQUOT; }, "Disk quota exceeded (os error 122)"},
      {"EACCES on the folder", [](FaultyOs& os) { os.open_errno = EACCES; }, "Permission denied (os error 13)"},
      {"EXDEV on rename", [](FaultyOs& os) { os.rename_errno = EXDEV; }, "Invalid cross-device link (os error 18)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir.path() / "store.json";
    write_file(target, kOld);
    // Made anew for each case, so neither the faults nor the written_ total carry over to the
    // next.
    FaultyOs os;
    c.inject(os);
    const auto result = sfs::write_file(target, kNew, {.file_mode = 0600}, os);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, c.error);
    EXPECT_EQ(read_file(target), kOld);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"store.json"});
  }
}

TEST(WriteFile, MissingFolderThatCannotBeCreatedIsReported) {
  TempDir dir;
  FaultyOs os;
  os.mkdir_errno = EACCES;
  const auto result = sfs::write_file(dir.path() / "a" / "b" / "s.json", "{}", {}, os);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "Permission denied (os error 13)");
  // Not even the first missing folder, "a", was made.
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// Short writes, interrupted writes and interrupted fsyncs are continued, not reported.
TEST(WriteFile, ShortAndInterruptedCallsAreContinued) {
  TempDir dir;
  const auto target = dir.path() / "store.json";
  write_file(target, kOld);
  FaultyOs os;
  // At 1000 bytes a call, the 100,000 bytes of kNew take 100 writes, after the three interrupted
  // ones.
  os.max_chunk = 1000;
  os.eintr_writes = 3;
  os.eintr_fsyncs = 2;
  ASSERT_TRUE(sfs::write_file(target, kNew, {}, os).has_value());
  EXPECT_EQ(read_file(target), kNew);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"store.json"});
}

// The rename has happened: the file is new, but a folder that cannot be flushed is still reported.
TEST(WriteFile, FolderFlushFailureIsReportedAfterTheRename) {
  TempDir dir;
  const auto target = dir.path() / "store.json";
  FaultyOs os;
  os.folder_fsync_errno = EIO;
  const auto result = sfs::write_file(target, "{}", {}, os);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "Input/output error (os error 5)");
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"store.json"});

  os.folder_fsync_errno = EINVAL;  // a filesystem that cannot flush folders at all
  EXPECT_TRUE(sfs::write_file(target, "[]", {}, os).has_value());
}

TEST(WriteFile, CreatesFoldersAndFileWithTheRequestedModes) {
  // Fixes the mask so the expected modes don't depend on the shell that runs the tests. 022 takes
  // away only group and other write bits, so 0600 and 0700 come through unchanged.
  Umask mask(022);
  TempDir dir;
  const auto target = dir.path() / "data" / "nested" / "store.json";
  ASSERT_TRUE(sfs::write_file(target, "{}", {.file_mode = 0600, .folder_mode = 0700}).has_value());
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "data"), 0700u);
  // Every folder made on the way gets folder_mode, not just the last one.
  EXPECT_EQ(mode_of(dir.path() / "data" / "nested"), 0700u);
  EXPECT_EQ(mode_of(dir.path()), 0700u);  // an existing folder keeps its mode (mkdtemp's)

  // Replacing a 0644 file gives the requested mode, not the old one.
  const auto shared = dir.path() / "shared.json";
  write_file(shared, "old");
  ::chmod(shared.c_str(), 0644);
  ASSERT_TRUE(sfs::write_file(shared, "new", {.file_mode = 0600}).has_value());
  EXPECT_EQ(mode_of(shared), 0600u);
  // With no mode given, the file comes out readable by all under this mask, so private files must
  // ask for 0600.
  ASSERT_TRUE(sfs::write_file(dir.path() / "plain.json", "x").has_value());
  EXPECT_EQ(mode_of(dir.path() / "plain.json"), 0644u);
}

TEST(WriteFile, EmptyContentAndLongNames) {
  TempDir dir;
  ASSERT_TRUE(sfs::write_file(dir.path() / "empty", "").has_value());
  EXPECT_EQ(read_file(dir.path() / "empty"), "");
  // A temporary name made by adding a suffix to this one would pass the limit and fail with
  // ENAMETOOLONG.
  const std::string longest(255, 'x');  // NAME_MAX: the temporary name must still fit
  ASSERT_TRUE(sfs::write_file(dir.path() / longest, "long").has_value());
  EXPECT_EQ(read_file(dir.path() / longest), "long");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"empty", longest}));
}

TEST(WriteFile, HostileTargets) {
  TempDir dir;
  stdfs::create_directory(dir.path() / "folder");
  write_file(dir.path() / "file", "keep");

  auto result = sfs::write_file(dir.path() / "folder", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "Is a directory (os error 21)");
  // With the trailing slash the path's filename() is empty, yet the error must be the same as
  // without it.
  result = sfs::write_file(dir.path() / "folder/", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "Is a directory (os error 21)");
  // A regular file stands where a folder is needed, so the path cannot be created, and that file
  // must keep its content.
  result = sfs::write_file(dir.path() / "file" / "below", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "Not a directory (os error 20)");
  EXPECT_EQ(read_file(dir.path() / "file"), "keep");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"file", "folder"}));
  // names_in looks at one level, so the inside of the folder needs its own check for leftovers.
  EXPECT_TRUE(names_in(dir.path() / "folder").empty());
}

// A symbolic link at the target is replaced, never written through.
TEST(WriteFile, SymbolicLinkAtTargetIsReplacedNotFollowed) {
  TempDir dir;
  const auto outside = dir.path() / "outside";
  write_file(outside, "precious");
  // Opening this path for writing would follow the link and truncate "outside"; a rename onto it
  // replaces the link itself.
  stdfs::create_symlink(outside, dir.path() / "store.json");
  ASSERT_TRUE(sfs::write_file(dir.path() / "store.json", "{}").has_value());
  EXPECT_FALSE(stdfs::is_symlink(dir.path() / "store.json"));
  EXPECT_EQ(read_file(dir.path() / "store.json"), "{}");
  EXPECT_EQ(read_file(outside), "precious");
}

// Writers on several threads: the file always holds one whole content, and no temporary is left.
TEST(WriteFile, ConcurrentWritersNeverMix) {
  TempDir dir;
  const auto target = dir.path() / "store.json";
  // Length and letter both differ, so any mixture matches none of the three: "bbb" written over
  // the start of 70,000 a's, for example, would be caught.
  const std::vector<std::string> contents = {std::string(70'000, 'a'), std::string(3, 'b'), std::string(9'000, 'c')};
  std::vector<std::thread> writers;
  for (const auto& content : contents) {
    // The reference reaches into `contents`, which therefore must stay unchanged and outlive the
    // threads until they are joined.
    writers.emplace_back([&] {
      for (int i = 0; i < 40; ++i) EXPECT_TRUE(sfs::write_file(target, content).has_value());
    });
  }
  // Reads while the writers are still running, to catch a half-written file that a check after the
  // joins would miss.
  for (int i = 0; i < 200; ++i) {
    const std::string seen = read_file(target);
    if (seen.empty()) continue;  // not written yet
    EXPECT_NE(std::find(contents.begin(), contents.end(), seen), contents.end());
  }
  for (auto& writer : writers) writer.join();
  // Which writer comes last is open, so any one of the three contents is accepted.
  EXPECT_NE(std::find(contents.begin(), contents.end(), read_file(target)), contents.end());
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"store.json"});
}

TEST(ReadFile, WholeContentThroughShortAndInterruptedReads) {
  TempDir dir;
  std::string bytes;
  // 7 is odd, so the pattern passes through all 256 byte values, zero and newline included, before
  // it repeats. A lost or doubled piece of 7 bytes would shift it and show up in the comparison.
  for (int i = 0; i < 70'000; ++i) bytes.push_back(static_cast<char>(i * 7));
  write_file(dir.path() / "f", bytes);
  FaultyOs os;
  os.eintr_reads = 2;
  const auto read = sfs::read_file(dir.path() / "f", os);
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_EQ(*read, bytes);
}

TEST(ReadFile, Errors) {
  TempDir dir;
  auto read = sfs::read_file(dir.path() / "missing.json");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text, "No such file or directory (os error 2)");
  // Linux lets a folder be opened read-only and refuses only the read, so a successful open does
  // not yet mean there is a file to read.
  read = sfs::read_file(dir.path());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text, "Is a directory (os error 21)");
  write_file(dir.path() / "f", "x");
  FaultyOs os;
  os.read_errno = EIO;
  read = sfs::read_file(dir.path() / "f", os);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text, "Input/output error (os error 5)");
}

TEST(CreateFolders, ExistingMissingAndBlocked) {
  TempDir dir;
  EXPECT_TRUE(sfs::create_folders(dir.path(), 0700).has_value());
  // Makes three levels in one call; the trailing slash must not count as a further, nameless
  // folder.
  EXPECT_TRUE(sfs::create_folders(dir.path() / "a/b/c/", 0700).has_value());
  EXPECT_TRUE(stdfs::is_directory(dir.path() / "a/b/c"));
  // Asking again for folders that exist succeeds, so callers need not check first.
  EXPECT_TRUE(sfs::create_folders(dir.path() / "a/b/c", 0700).has_value());
  write_file(dir.path() / "a/file", "");
  const auto blocked = sfs::create_folders(dir.path() / "a/file/d", 0700);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().text, "Not a directory (os error 20)");
}

}  // namespace
