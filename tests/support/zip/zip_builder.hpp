// Builds ZIP archives in memory for tests, with libarchive's writer, so hostile archives (paths
// with "..", absolute paths, symbolic links) are made at test time rather than stored.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velvix::testing {

struct ZipItem {
  enum class Kind { file, directory, symlink };
  std::string path;
  std::string data{};  // file contents, or the link target of a symbolic link
  Kind kind = Kind::file;
};

inline std::vector<unsigned char> make_zip(const std::vector<ZipItem>& items) {
  std::vector<unsigned char> out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_bytes_in_last_block(a, 1);  // no padding after the archive
  const auto write = [](archive*, void* user, const void* buffer, size_t length) -> la_ssize_t {
    auto* bytes = static_cast<const unsigned char*>(buffer);
    static_cast<std::vector<unsigned char>*>(user)->insert(static_cast<std::vector<unsigned char>*>(user)->end(), bytes,
                                                             bytes + length);
    return static_cast<la_ssize_t>(length);
  };
  if (archive_write_open(a, &out, nullptr, write, nullptr) != ARCHIVE_OK) throw std::runtime_error("zip open");
  for (const auto& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.path.c_str());
    switch (item.kind) {
      case ZipItem::Kind::file:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
        break;
      case ZipItem::Kind::directory:
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_perm(e, 0755);
        break;
      case ZipItem::Kind::symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_perm(e, 0777);
        archive_entry_set_symlink(e, item.data.c_str());
        break;
    }
    if (archive_write_header(a, e) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (item.kind == ZipItem::Kind::file && !item.data.empty()) {
      archive_write_data(a, item.data.data(), item.data.size());
    }
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace velvix::testing
