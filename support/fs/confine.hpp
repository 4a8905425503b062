// Confinement of paths to a set of folders, lexically and after following symbolic links. Used
// where outside input names a file that must lie in the application's own folders.
#pragma once

#include <filesystem>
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

}  // namespace support::fs
