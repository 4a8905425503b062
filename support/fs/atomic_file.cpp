#include "support/fs/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2, RENAME_NOREPLACE
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace support::fs {

int Os::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t Os::read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
ssize_t Os::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int Os::fsync(int fd) { return ::fsync(fd); }
int Os::close(int fd) { return ::close(fd); }
int Os::rename(const char* from, const char* to) { return ::rename(from, to); }
int Os::rename_noreplace(const char* from, const char* to) {
  return rename_noreplace_with(renameat2_noreplace, from, to);
}
int Os::unlink(const char* path) { return ::unlink(path); }
int Os::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int Os::stat(const char* path, struct stat* out) { return ::stat(path, out); }

Os& system_os() {
  static Os os;
  return os;
}

int renameat2_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int rename_noreplace_with(int (*noreplace)(const char* from, const char* to), const char* from, const char* to) {
  if (noreplace(from, to) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from, to) != 0) return -1;
  if (::unlink(from) == 0) return 0;
  const int error = errno;
  ::unlink(to);  // the link made just now: no other rename of ours replaces it
  errno = error;
  return -1;
}

std::string os_error_text(int error_number) {
  const std::string n = std::to_string(error_number);
  const char* description = ::strerrordesc_np(error_number);
  if (description == nullptr) return "Unknown error " + n + " (os error " + n + ")";
  return std::string(description) + " (os error " + n + ")";
}

std::unexpected<Error> os_failure(int error_number) {
  return std::unexpected<Error>(Error{os_error_text(error_number), ErrorKind::os, error_number});
}

namespace {

// The current errno as an error value.
std::unexpected<Error> os_failure() { return support::fs::os_failure(errno); }

// A file descriptor closed on every path out.
class Fd {
 public:
  Fd(Os& os, int fd) : os_(os), fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) os_.close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  // Closes now and reports the outcome. EINTR still releases the descriptor on Linux, and the
  // data has been flushed by then, so it is not a failure.
  Result<void> close() {
    const int fd = std::exchange(fd_, -1);
    if (os_.close(fd) != 0 && errno != EINTR) return os_failure();
    return {};
  }

 private:
  Os& os_;
  int fd_;
};

// The temporary file: removed again unless it was renamed into place.
class TempFile {
 public:
  TempFile(Os& os, std::filesystem::path path) : os_(os), path_(std::move(path)) {}
  ~TempFile() {
    if (!committed_) os_.unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void commit() { committed_ = true; }

 private:
  Os& os_;
  std::filesystem::path path_;
  bool committed_ = false;
};

// 64 bits that differ between calls, threads and processes (a forked child mixes in its own pid).
std::uint64_t unique_bits() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }();
  static std::atomic<std::uint64_t> counter{0};
  // splitmix64 over seed, pid and a counter.
  std::uint64_t z = seed + (std::uint64_t(::getpid()) << 40) + counter.fetch_add(1) * 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::string temp_name(const std::string& target_name) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Keep the name within NAME_MAX (255) whatever the target's length.
  std::string name = "." + target_name.substr(0, 200) + ".";
  std::uint64_t bits = unique_bits();
  for (int i = 0; i < 16; ++i, bits >>= 4) name.push_back(kHex[bits & 0xf]);
  name += ".tmp";
  return name;
}

Result<void> write_all(Os& os, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = os.write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    // A write that makes no progress on a regular file means the device took nothing.
    if (n == 0) return support::fs::os_failure(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> fsync_retrying(Os& os, int fd) {
  while (os.fsync(fd) != 0) {
    if (errno != EINTR) return os_failure();
  }
  return {};
}

// Flushes the folder's entries (the rename). Filesystems that cannot sync a folder say EINVAL.
Result<void> sync_folder(Os& os, const std::filesystem::path& folder) {
  const int fd = os.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return os_failure();
  Fd dir(os, fd);
  while (os.fsync(dir.get()) != 0) {
    if (errno == EINVAL) break;
    if (errno != EINTR) return os_failure();
  }
  return dir.close();
}

}  // namespace

Result<void> create_folders(const std::filesystem::path& folder, mode_t mode, Os& os) {
  std::filesystem::path p = folder.lexically_normal();
  if (!p.empty() && !p.has_filename()) p = p.parent_path();  // "a/b/" -> "a/b"
  std::vector<std::filesystem::path> missing;
  while (!p.empty()) {
    struct stat st {};
    if (os.stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return os_failure(ENOTDIR);
      break;
    }
    if (errno != ENOENT) return os_failure();
    missing.push_back(p);
    std::filesystem::path parent = p.parent_path();
    if (parent == p) break;
    p = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (os.mkdir(it->c_str(), mode) == 0) continue;
    const int error = errno;
    // Someone else created it meanwhile: fine when it is a folder.
    struct stat st {};
    if (error == EEXIST && os.stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return os_failure(error);
  }
  return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, const WriteOptions& options, Os& os) {
  const std::filesystem::path target = path.lexically_normal();
  if (!target.has_filename()) return os_failure(EISDIR);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (auto made = create_folders(folder, options.folder_mode, os); !made) return made;

  // A fresh, unique temporary file beside the target.
  int fd = -1;
  std::filesystem::path temp_path;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp_path = folder / temp_name(target.filename().string());
    fd = os.open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.file_mode);
    if (fd < 0 && (errno != EEXIST || attempt == 16)) return os_failure();
  }
  TempFile temp(os, temp_path);
  Fd file(os, fd);

  if (auto written = write_all(os, file.get(), bytes); !written) return written;
  if (auto synced = fsync_retrying(os, file.get()); !synced) return synced;
  if (auto closed = file.close(); !closed) return closed;
  if (os.rename(temp.path().c_str(), target.c_str()) != 0) return os_failure();
  temp.commit();
  return sync_folder(os, folder);
}

Result<std::string> read_file(const std::filesystem::path& path, Os& os) {
  const int fd = os.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return os_failure();
  Fd file(os, fd);
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = os.read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace support::fs
