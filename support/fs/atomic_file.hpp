// Whole-file reads and writes that cannot tear.
//
// `write_file` replaces a file atomically: the bytes go to a new temporary file in the same folder
// (".{name}.{16 hex digits}.tmp", created with O_EXCL and the requested mode), are written in full
// (interrupted and short writes continue where they stopped), flushed to disk with fsync, and the
// temporary file is renamed over the target; the folder is then flushed too, so the rename itself
// survives a power cut. Missing parent folders are created first. On any failure the temporary
// file is removed and the previous file, if any, is left exactly as it was. A reader therefore
// sees either the old bytes or the new ones, never a mix, even when the writer is killed midway
// (a killed writer may leave its temporary file behind; it never replaces the target).
//
// Every error text is the operating system's description in one form, made by `os_error_text`:
//
//   No space left on device (os error 28)
//
// that is, the C library's untranslated description of errno, a space, and "(os error N)".
//
// Every OS call goes through `Os`, whose members default to the real calls; a test derives from it
// and overrides one member to inject a failure (ENOSPC from write, EACCES from mkdir, a short
// write, EINTR, ...).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/common/result.hpp"

namespace support::fs {

// The OS calls this library makes. Each member has the contract of the call it names: on failure
// it returns -1 and sets errno. The base class makes the real calls.
class Os {
 public:
  virtual ~Os() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  // rename that never replaces: fails with EEXIST, changing nothing, when `to` exists in any form
  // (a dangling symbolic link too). The real one is rename_noreplace_with(renameat2_noreplace, ...).
  virtual int rename_noreplace(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int mkdir(const char* path, mode_t mode);
  virtual int stat(const char* path, struct stat* out);
};

// The real OS calls (a process-wide instance without state).
Os& system_os();

// renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE).
int renameat2_noreplace(const char* from, const char* to);

// How Os::rename_noreplace renames: `noreplace(from, to)` and, when that answers EINVAL or ENOSYS
// (a file system or kernel without RENAME_NOREPLACE), link(from, to) then unlink(from); link, too,
// fails with EEXIST when `to` exists, and atomically. When the unlink fails the new link is removed
// again (the file keeps only its old name) and the unlink's errno is returned. Apart from `Os` so a
// test can hand in a `noreplace` that fails and take the second way on a real file system.
int rename_noreplace_with(int (*noreplace)(const char* from, const char* to), const char* from, const char* to);

// "{description} (os error {n})", e.g. "No such file or directory (os error 2)"; the description
// is the C library's English text (never translated by the locale); an errno without one gives
// "Unknown error {n} (os error {n})".
std::string os_error_text(int error_number);
// That text as a failure of kind ErrorKind::os with the number, for callers that branch on it.
std::unexpected<Error> os_failure(int error_number);

struct WriteOptions {
  mode_t file_mode = 0644;   // mode of the new file (the process umask applies)
  mode_t folder_mode = 0700; // mode of parent folders that have to be created (umask applies)
};

// Replaces the file at `path` with `bytes` as described above. The new file always gets
// `options.file_mode`, whatever mode an old file had. A symbolic link at `path` is replaced by the
// file, never followed. Errors: the os_error_text of the first call that failed (a target that is
// a folder gives "Is a directory (os error 21)").
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, const WriteOptions& options = {},
                        Os& os = system_os());

// The whole content of the file at `path` (symbolic links followed). Errors: os_error_text, e.g.
// "No such file or directory (os error 2)"; a folder gives "Is a directory (os error 21)".
Result<std::string> read_file(const std::filesystem::path& path, Os& os = system_os());

// Creates `folder` and every missing parent with `mode` (umask applies); existing folders are left
// as they are. Errors: os_error_text; a part of the path that exists and is not a folder gives
// "Not a directory (os error 20)".
Result<void> create_folders(const std::filesystem::path& folder, mode_t mode, Os& os = system_os());

}  // namespace support::fs
