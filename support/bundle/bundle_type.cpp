#include "support/bundle/bundle_type.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "support/common/unique_fd.hpp"

namespace support::bundle {
namespace {

constexpr std::size_t prefix_size = 19;  // "VELVIX_BUNDLE_TYPE="

// The marker area. volatile: the packaging step rewrites these bytes in the file after the build,
// so every read must go to memory instead of the compiler's copy of the initializer. It is also
// the only place the prefix text exists; the search below copies it from here, so a program never
// holds the prefix twice. The remaining bytes of the field are zero.
const volatile char marker[prefix_size + marker_field_size] = "VELVIX_BUNDLE_TYPE=unknown";

std::string prefix() {
  std::string p(prefix_size, '\0');
  for (std::size_t i = 0; i < prefix_size; ++i) p[i] = marker[i];
  return p;
}

bool value_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// Length of the value when `field` (marker_field_size bytes) is a well-formed field, else 0.
std::size_t field_value_size(std::string_view field) {
  const std::size_t n = std::min(field.find('\0'), field.size());
  if (n == 0 || n == field.size()) return 0;
  if (!std::all_of(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(n), value_char)) return 0;
  if (field.find_first_not_of('\0', n) != std::string_view::npos) return 0;
  return n;
}

// Offset of the one marker's value field in `image`.
support::Result<std::size_t> find_field(std::string_view image) {
  const std::string p = prefix();
  std::size_t found = std::string_view::npos;
  for (std::size_t at = image.find(p); at != std::string_view::npos; at = image.find(p, at + 1)) {
    const std::size_t field = at + prefix_size;
    if (image.size() - field < marker_field_size) break;
    if (field_value_size(image.substr(field, marker_field_size)) == 0) continue;
    if (found != std::string_view::npos) return support::fail("more than one bundle-type marker in the file");
    found = field;
  }
  if (found == std::string_view::npos) return support::fail("no bundle-type marker in the file");
  return found;
}


// The temporary file beside the target: removed unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

support::Result<void> fail_errno(std::string_view what, const std::filesystem::path& path) {
  return support::fail(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

ssize_t plain_write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

bool write_all(WriteFn write_fn, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write_fn(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string_view bundle_type() {
  char field[marker_field_size];
  for (std::size_t i = 0; i < marker_field_size; ++i) field[i] = marker[prefix_size + i];
  const std::string_view value(field, field_value_size(std::string_view(field, marker_field_size)));
  for (std::string_view known : known_types) {
    if (value == known) return known;
  }
  return "unknown";
}

support::Result<std::string> marker_value(std::string_view image) {
  SUPPORT_TRY_ASSIGN(auto field, find_field(image));
  const std::string_view f = image.substr(field, marker_field_size);
  return std::string(f.substr(0, field_value_size(f)));
}

support::Result<void> set_marker(std::string& image, std::string_view type) {
  if (std::find(std::begin(known_types), std::end(known_types), type) == std::end(known_types))
    return support::fail("unknown bundle type `" + std::string(type) + "`");
  SUPPORT_TRY_ASSIGN(auto field, find_field(image));
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(field), marker_field_size, '\0');
  std::copy(type.begin(), type.end(), image.begin() + static_cast<std::ptrdiff_t>(field));
  return {};
}

support::Result<void> patch_file(const std::filesystem::path& path, std::string_view type, WriteFn write_fn) {
  if (write_fn == nullptr) write_fn = plain_write;

  std::string image;
  struct stat st {};
  {
    // O_NONBLOCK: a FIFO at the path must not block the open; regular files ignore the flag.
    support::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return fail_errno("cannot read", path);
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return fail_errno("cannot read", path);
    }
    image.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < image.size()) {
      const ssize_t n = ::read(in.get(), image.data() + done, image.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail_errno("cannot read", path);
      if (n == 0) break;  // the file shrank while it was read
      done += static_cast<std::size_t>(n);
    }
    image.resize(done);
  }

  if (auto r = set_marker(image, type); !r) return r;

  std::string tmpl = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  support::UniqueFd out(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (out.get() < 0) return fail_errno("cannot write", path);
  TempFile temp(tmpl);
  if (::fchmod(out.get(), st.st_mode & 07777) != 0 || !write_all(write_fn, out.get(), image) ||
      ::fsync(out.get()) != 0 || !out.close() || ::rename(temp.path().c_str(), path.c_str()) != 0)
    return fail_errno("cannot write", path);
  temp.keep();
  return {};
}

}  // namespace support::bundle
