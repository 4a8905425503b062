// Replacing a file whole: the text goes to a new temporary file beside it, which is flushed to disk
// and renamed over the old one, so a reader sees the old file or the new one, never a part.
// (Local to the services until the shared file library takes it over.)
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "support/common/result.hpp"

namespace velvix::services {

// An open file descriptor, closed when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; the result of close(2).
  int close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// The system calls the writer makes that can fail once the file is open, replaceable in tests
// (a full disk, a failing rename).
struct FileCalls {
  ssize_t (*write)(int, const void*, std::size_t) = ::write;
  int (*fsync)(int) = ::fsync;
  int (*rename)(const char*, const char*) = ::rename;
};

// Writes `text` to `path` with permissions `mode`. Fails with the os error text of the first
// failing call ("No space left on device (os error 28)"); the old file is then untouched and the
// temporary file removed. The folder must exist.
support::Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text, mode_t mode,
                                            const FileCalls& calls = {});

}  // namespace velvix::services
