// velvix-devtool: a maintainer's command-line tool over the support libraries.
//
//   velvix-devtool url INPUT [BASE]               JSON of the URL's parts, or the parse error (exit 1)
//   velvix-devtool semver-compare A B             prints <, = or >; a parse error exits 2
//   velvix-devtool minisign-verify FILE SIG KEY   KEY: a public-key file, or (when no such file
//                                                 exists) the Base64 text of one, as the updater holds it;
//                                                 prints "signature ok" or the failure text (exit 1)
// Usage errors print the usage line and exit 2.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/common/result.hpp"
#include "support/minisign/minisign.hpp"
#include "support/semver/semver.hpp"

#if VELVIX_DEVTOOL_HAS_URL
#include <nlohmann/json.hpp>

#include "support/url/url.hpp"
#endif

namespace {

constexpr std::string_view kUsage =
    "usage: velvix-devtool url INPUT [BASE] | semver-compare A B | minisign-verify FILE SIGFILE PUBKEY";

void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
}

int usage() {
  print(stderr, kUsage);
  return 2;
}

std::unexpected<support::Error> read_error(const std::string& path) {
  return support::fail("cannot read " + path + ": " + std::strerror(errno));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A file's whole contents: mapped when it is a regular file, else read into memory.
class FileBytes {
 public:
  static support::Result<FileBytes> open(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return read_error(path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return read_error(path);
    FileBytes out;
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
      const auto size = static_cast<std::size_t>(st.st_size);
      void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
      if (map != MAP_FAILED) {
        out.map_ = map;
        out.size_ = size;
        return out;
      }
    }
    char buffer[1 << 16];
    while (true) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return read_error(path);
      }
      out.copy_.insert(out.copy_.end(), buffer, buffer + n);
    }
    return out;
  }

  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept
      : map_(std::exchange(other.map_, nullptr)), size_(std::exchange(other.size_, 0)), copy_(std::move(other.copy_)) {}
  FileBytes& operator=(FileBytes&&) = delete;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() {
    if (map_ != nullptr) ::munmap(map_, size_);
  }

  std::span<const unsigned char> bytes() const {
    if (map_ != nullptr) return {static_cast<const unsigned char*>(map_), size_};
    return copy_;
  }
  std::string_view text() const {
    const auto b = bytes();
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }

 private:
  void* map_ = nullptr;
  std::size_t size_ = 0;
  std::vector<unsigned char> copy_;
};

int semver_compare(std::string_view a, std::string_view b) {
  const auto va = support::semver::parse(a);
  if (!va) {
    print(stderr, va.error().text);
    return 2;
  }
  const auto vb = support::semver::parse(b);
  if (!vb) {
    print(stderr, vb.error().text);
    return 2;
  }
  const auto order = *va <=> *vb;
  print(stdout, order < 0 ? "<" : order > 0 ? ">" : "=");
  return 0;
}

support::Result<support::minisign::PublicKey> load_key(const std::string& arg) {
  std::error_code ec;
  if (std::filesystem::exists(arg, ec)) {
    auto file = FileBytes::open(arg);
    if (!file) return std::unexpected(file.error());
    return support::minisign::parse_public_key(file->text());
  }
  return support::minisign::public_key_from_base64(arg);
}

// Pre-hashed signatures: the file streams through the hash in pieces that stay in the processor's
// cache, which beats both mapping the file and reading it whole into memory. A second thread
// reads the next pieces while this one hashes, so the copy out of the page cache overlaps the
// hashing.
support::Result<void> verify_streaming(const std::string& file, const support::minisign::PublicKey& key,
                                       const support::minisign::Signature& signature) {
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return read_error(file);
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  constexpr std::size_t kPiece = 256 * 1024;
  constexpr std::size_t kSlots = 4;
  std::array<std::vector<unsigned char>, kSlots> slots;
  std::array<std::size_t, kSlots> lengths{};
  for (auto& slot : slots) slot.resize(kPiece);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t produced = 0, consumed = 0;  // pieces read / hashed so far
  bool at_end = false;
  int read_errno = 0;

  std::thread reader([&] {
    while (true) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return produced - consumed < kSlots; });
      }
      // The slot after the last produced one is free: the hashing side is at most at `consumed`.
      const std::size_t slot = produced % kSlots;
      ssize_t n = 0;
      do {
        n = ::read(fd.get(), slots[slot].data(), kPiece);
      } while (n < 0 && errno == EINTR);
      {
        const std::lock_guard lock(mutex);
        if (n > 0) {
          lengths[slot] = static_cast<std::size_t>(n);
          ++produced;
        } else {
          at_end = true;
          if (n < 0) read_errno = errno;
        }
      }
      changed.notify_all();
      if (n <= 0) return;
    }
  });

  support::minisign::Verifier verifier(key, signature);
  while (true) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return consumed < produced || at_end; });
    if (consumed == produced) break;  // at the end and everything hashed
    const std::size_t slot = consumed % kSlots;
    const std::size_t length = lengths[slot];
    lock.unlock();
    verifier.update(std::span<const unsigned char>(slots[slot].data(), length));
    lock.lock();
    ++consumed;
    lock.unlock();
    changed.notify_all();
  }
  reader.join();
  if (read_errno != 0) {
    errno = read_errno;
    return read_error(file);
  }
  return verifier.finish();
}

// Plain signatures cover the message as a whole: the file is mapped in one piece.
support::Result<void> verify_mapped(const std::string& file, const support::minisign::PublicKey& key,
                                    const support::minisign::Signature& signature) {
  const auto data = FileBytes::open(file);
  if (!data) return std::unexpected(data.error());
  return support::minisign::verify(key, signature, data->bytes());
}

int minisign_verify(const std::string& file, const std::string& sig_file, const std::string& key_arg) {
  const auto key = load_key(key_arg);
  if (!key) {
    print(stderr, key.error().text);
    return 1;
  }
  const auto sig_text = FileBytes::open(sig_file);
  if (!sig_text) {
    print(stderr, sig_text.error().text);
    return 1;
  }
  const auto signature = support::minisign::parse_signature(sig_text->text());
  if (!signature) {
    print(stderr, signature.error().text);
    return 1;
  }
  const auto verdict = signature->algorithm == support::minisign::Algorithm::prehashed
                           ? verify_streaming(file, *key, *signature)
                           : verify_mapped(file, *key, *signature);
  if (!verdict) {
    print(stderr, verdict.error().text);
    return 1;
  }
  print(stdout, "signature ok");
  return 0;
}

#if VELVIX_DEVTOOL_HAS_URL
int url(std::string_view input, const std::string_view* base) {
  const auto parsed = base != nullptr ? support::url::parse(input, *base) : support::url::parse(input);
  if (!parsed) {
    print(stderr, parsed.error().text);
    return 1;
  }
  try {
    nlohmann::ordered_json out;
    out["href"] = parsed->href();
    out["origin"] = parsed->origin();
    out["protocol"] = parsed->protocol();
    out["username"] = parsed->username();
    out["password"] = parsed->password();
    out["host"] = parsed->host();
    out["hostname"] = parsed->hostname();
    out["port"] = parsed->port();
    out["pathname"] = parsed->pathname();
    out["search"] = parsed->search();
    out["hash"] = parsed->hash();
    print(stdout, out.dump());
  } catch (const nlohmann::json::exception& e) {
    print(stderr, e.what());
    return 1;
  }
  return 0;
}
#else
int url(std::string_view, const std::string_view*) {
  print(stderr, "the url command is not available in this build");
  return 2;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) return usage();
  const std::string& command = args[0];
  if (command == "url" && (args.size() == 2 || args.size() == 3)) {
    const std::string_view base = args.size() == 3 ? std::string_view(args[2]) : std::string_view();
    return url(args[1], args.size() == 3 ? &base : nullptr);
  }
  if (command == "semver-compare" && args.size() == 3) return semver_compare(args[1], args[2]);
  if (command == "minisign-verify" && args.size() == 4) return minisign_verify(args[1], args[2], args[3]);
  return usage();
}
