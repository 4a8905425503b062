// ZIP archives in memory, read with libarchive (loaded on first use): listing, and extraction
// into a folder. Without the library every call fails with "cannot load libarchive: " and why.
//
// Extraction writes with libarchive's secure flags, so an archive cannot reach outside the
// folder: an entry whose path contains ".." ("Path contains '..'"), an absolute path ("Path is
// absolute"), or a path that would pass through a symbolic link on disk ("Cannot extract
// through symlink <entry path>") is refused, and the extraction stops there with libarchive's
// text. Entries before the refused one stay extracted (inside the folder). Symbolic-link entries themselves
// are created as links; nothing is ever written through them. Permissions are the process's
// defaults (no set-user-id bits, no owners, no times from the archive).
//
// Other failures carry libarchive's text too: an unreadable, truncated, encrypted or multi-disk
// archive, or a file the system refuses to create. A folder that cannot be entered fails with
// the system's text (e.g. "No such file or directory").
//
// Extraction runs on a short-lived thread of its own whose working directory is the folder (on
// Linux the thread gets a private working directory), so relative entry paths are resolved
// against the folder without touching the process's working directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "support/common/result.hpp"

namespace support::zip {

enum class EntryType { file, directory, symlink, other };

struct Entry {
  std::string path;         // as stored in the archive
  EntryType type = EntryType::other;
  std::uint64_t size = 0;   // uncompressed size, 0 when the archive does not say
  std::string link_target;  // symbolic links only
};

Result<std::vector<Entry>> list(std::span<const unsigned char> archive);

// `folder` must exist; the archive's entries are created inside it.
Result<void> extract(std::span<const unsigned char> archive, const std::filesystem::path& folder);

}  // namespace support::zip
