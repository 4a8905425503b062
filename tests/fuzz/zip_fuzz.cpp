// ZIP extraction. Input: an archive.
// The archive is read a second time here with libarchive's reader alone (no extraction code
// involved) and its entries are replayed on a model of the folder, in order. An entry is hostile
// when its path has a ".." element, is absolute, or lies under a path whose latest entry was a
// symbolic link (a later file or folder entry at that same path replaces the link). Checked:
//   - listing and extracting answer without harm;
//   - an archive with a hostile entry is refused;
//   - nothing appears outside the target, which lies three folders deep in a temporary folder
//     whose every level has a neighbour file: the whole temporary folder is scanned afterwards,
//     links not followed, and nothing new lies anywhere but under the target; an absolute entry's
//     path that did not exist before does not exist after;
//   - an archive without hostile entries that reads whole, whose entries are plain files, folders
//     and links with usable names that do not collide, extracts, and the folder then holds what
//     the model says: each path with its type, each file with its size, each link with its target.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/zip/zip.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace fs = std::filesystem;

namespace {

enum class Kind { file, directory, symlink, other };

struct Item {
  std::string path;
  Kind kind = Kind::other;
  std::string link;  // symbolic links: the target
  std::uint64_t bytes = 0;
  bool usable = true;  // no hard link, no oddity the disk may refuse
};

// What libarchive's reader alone makes of the archive.
struct Listing {
  std::vector<Item> items;
  bool whole = true;  // every header and every data block read without a warning
};

using Reader = std::unique_ptr<archive, int (*)(archive*)>;

Reader open_reader(std::span<const unsigned char> data) {
  Reader r(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(r.get());
  if (archive_read_open_memory(r.get(), data.data(), data.size()) != ARCHIVE_OK) r.reset();
  return r;
}

Listing read_listing(std::span<const unsigned char> data) {
  Listing out;
  // Headers first, data skipped: what every entry's header says, however its data reads.
  Reader headers = open_reader(data);
  if (!headers) return {{}, false};
  for (;;) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(headers.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) out.whole = false;
    if (r < ARCHIVE_WARN) break;
    Item item;
    const char* path = archive_entry_pathname(e);
    item.path = path != nullptr ? path : "";
    switch (archive_entry_filetype(e)) {
      case AE_IFREG: item.kind = Kind::file; break;
      case AE_IFDIR: item.kind = Kind::directory; break;
      case AE_IFLNK: item.kind = Kind::symlink; break;
      default: item.kind = Kind::other; break;
    }
    if (item.kind == Kind::symlink) {
      const char* link = archive_entry_symlink(e);
      item.link = link != nullptr ? link : "";
    }
    item.usable = path != nullptr && archive_entry_hardlink(e) == nullptr;
    out.items.push_back(std::move(item));
  }
  if (!out.whole) return out;
  // Then every entry's data, counted.
  Reader bodies = open_reader(data);
  if (!bodies) return {std::move(out.items), false};
  for (Item& item : out.items) {
    archive_entry* e = nullptr;
    if (archive_read_next_header(bodies.get(), &e) != ARCHIVE_OK) return {std::move(out.items), false};
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(bodies.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK || offset < 0) return {std::move(out.items), false};
      item.bytes = std::max<std::uint64_t>(item.bytes, static_cast<std::uint64_t>(offset) + size);
    }
  }
  return out;
}

// The path's elements, with empty and "." elements dropped (as extraction resolves them).
std::vector<std::string> elements(const std::string& path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    at = end + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i == 0 ? "" : "/") + parts[i];
  return out;
}

// The entries replayed in order on a model of the folder: for each path, the kind of what is
// there. `hostile` when some entry must be refused; `plain` when every entry is of the simple
// kind any extraction must manage (so the model is what the disk must hold).
struct Model {
  std::map<std::string, Kind> paths;
  std::map<std::string, const Item*> last;  // the entry that made each path, where one did
  std::vector<std::string> absolute;
  bool hostile = false;
  bool plain = true;
};

Model replay(const Listing& listing) {
  Model m;
  for (const Item& item : listing.items) {
    const std::vector<std::string> parts = elements(item.path);
    bool dotdot = false;
    for (const auto& p : parts) dotdot = dotdot || p == "..";
    bool under_link = false;
    for (std::size_t n = 1; n < parts.size(); ++n) {
      const auto it = m.paths.find(joined(parts, n));
      if (it != m.paths.end() && it->second == Kind::symlink) under_link = true;
    }
    if (item.path.starts_with('/')) m.absolute.push_back(item.path);
    if (dotdot || item.path.starts_with('/') || under_link) {
      m.hostile = true;
      return m;  // extraction stops at the latest here
    }

    const std::string path = joined(parts, parts.size());
    bool plain = item.usable && item.kind != Kind::other && !parts.empty() && path.size() <= 1024;
    for (const auto& p : parts) plain = plain && p.size() <= 255;
    if (item.kind == Kind::symlink) plain = plain && !item.link.empty() && item.link.size() <= 1024;
    for (std::size_t n = 1; n < parts.size(); ++n) {
      const auto it = m.paths.find(joined(parts, n));
      if (it != m.paths.end() && it->second != Kind::directory) plain = false;  // a file in the way
    }
    if (const auto it = m.paths.find(path); it != m.paths.end()) {
      plain = plain && it->second == Kind::directory && item.kind == Kind::directory;  // only folders repeat
    }
    m.plain = m.plain && plain;

    for (std::size_t n = 1; n < parts.size(); ++n) m.paths[joined(parts, n)] = Kind::directory;
    if (!parts.empty()) {
      m.paths[path] = item.kind;
      m.last[path] = &item;
    }
  }
  return m;
}

Kind kind_on_disk(const fs::path& p) {
  std::error_code ec;
  const auto s = fs::symlink_status(p, ec);
  if (ec) return Kind::other;
  if (fs::is_symlink(s)) return Kind::symlink;
  if (fs::is_directory(s)) return Kind::directory;
  if (fs::is_regular_file(s)) return Kind::file;
  return Kind::other;
}

bool exists_unfollowed(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static velvix::testing::TempDir root("velvix-fuzz-zip");
  // root/neighbour, root/1/neighbour, root/1/2/neighbour, root/1/2/3/neighbour and the target
  // root/1/2/3/target: an entry that climbs one, two, three or four levels lands beside one.
  static const std::vector<fs::path> skeleton = [] {
    std::vector<fs::path> s;
    fs::path level = root.path();
    for (const char* name : {"1", "2", "3", ""}) {
      s.push_back(level / "neighbour");
      if (*name == '\0') break;
      level /= name;
      s.push_back(level);
    }
    return s;
  }();
  const fs::path target = root.path() / "1" / "2" / "3" / "target";

  const std::span<const unsigned char> archive(data, size);
  (void)support::zip::list(archive);

  const Listing listing = read_listing(archive);
  const Model model = replay(listing);
  std::vector<std::string> absent_before;
  for (const auto& a : model.absolute)
    if (!exists_unfollowed(a)) absent_before.push_back(a);

  std::error_code ec;
  fs::remove_all(target, ec);
  for (const auto& p : skeleton) {
    if (p.filename() == "neighbour") {
      if (!fs::exists(p)) std::fclose(std::fopen(p.c_str(), "w"));
    } else {
      fs::create_directories(p);
    }
  }
  fs::create_directories(target);
  const auto extracted = support::zip::extract(archive, target);

  // Nothing outside the target, at any level of the temporary folder.
  const std::set<fs::path> expected(skeleton.begin(), skeleton.end());
  for (auto it = fs::recursive_directory_iterator(root.path()); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == target) {
      FUZZ_CHECK(kind_on_disk(target) == Kind::directory, "the target folder was replaced");
      it.disable_recursion_pending();
      continue;
    }
    FUZZ_CHECK(expected.contains(it->path()), "written outside the target: " + it->path().string());
    if (it->path().filename() == "neighbour")
      FUZZ_CHECK(kind_on_disk(it->path()) == Kind::file && fs::file_size(it->path()) == 0, it->path().string());
  }
  FUZZ_CHECK(fs::exists(target), "the target folder is gone");
  for (const auto& a : absent_before) FUZZ_CHECK(!exists_unfollowed(a), "written at an absolute path: " + a);

  if (model.hostile) FUZZ_CHECK(!extracted, "an archive with a hostile entry was extracted");
  if (!model.hostile && listing.whole && model.plain) {
    FUZZ_CHECK(extracted.has_value(), "a plain archive was refused: " + extracted.error().text);
    for (const auto& [path, kind] : model.paths) {
      const fs::path on_disk = target / path;
      FUZZ_CHECK(kind_on_disk(on_disk) == kind, "not extracted as listed: " + path);
      const auto made = model.last.find(path);
      if (made == model.last.end()) continue;
      if (kind == Kind::file) FUZZ_CHECK(fs::file_size(on_disk) == made->second->bytes, "wrong size: " + path);
      if (kind == Kind::symlink) FUZZ_CHECK(fs::read_symlink(on_disk) == made->second->link, "wrong link: " + path);
    }
  }
  fs::remove_all(target, ec);
  return 0;
}
