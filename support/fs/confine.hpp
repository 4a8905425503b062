// Confinement of paths to a set of folders, lexically and after following symbolic links. Used
// where outside input names a file that must lie in the application's own folders.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/common/result.hpp"

namespace support::fs {

// `path` lexically normalised, without a trailing separator ("/a/b/" -> "/a/b"; "/" stays).
std::filesystem::path normal(const std::filesystem::path& path);

// Whether `path` lies strictly inside `root`, comparing parts lexically: every part of `root`,
// then at least one more. Both are taken as given (normalise them first).
bool within(const std::filesystem::path& path, const std::filesystem::path& root);

// Whether `path`, with the symbolic links of its existing part followed, lies strictly inside one
// of `roots` with theirs followed (a root that cannot be examined counts for nothing). The error is
// the OS text when the existing part of `path` cannot be examined (e.g. a symbolic link loop).
support::Result<bool> within_after_links(const std::filesystem::path& path,
                                         const std::vector<std::filesystem::path>& roots);

// Where a path that outside input names may lead.
struct Confinement {
  std::filesystem::path base;                   // a relative path is resolved here and may not climb out
  std::vector<std::filesystem::path> also;      // an absolute path may lie inside `base` or one of these
  std::vector<std::filesystem::path> reserved;  // never one of these, nor inside one (by name and by
                                                // where the existing part of the path really leads)
};

// Why a path was refused.
enum class Refusal {
  nul,           // it holds a NUL character
  no_file_name,  // empty, or ending in "/", "." or ".."
  climbs_out,    // a relative path whose ".." climb out of the base
  outside,       // an absolute path outside every folder
  through_link,  // the existing part leads out through a symbolic link
  reserved,      // one of the reserved paths, or inside one
  unexaminable,  // the existing part cannot be examined (`os_text` says why, e.g. a link loop)
};
struct Refused {
  Refusal reason;
  std::string os_text;  // for Refusal::unexaminable
};

// `given` resolved under `rules` and lexically normalised, or why it may not be used.
std::expected<std::filesystem::path, Refused> confine(std::string_view given, const Confinement& rules);

}  // namespace support::fs
