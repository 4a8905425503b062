#include "support/fs/confine.hpp"

#include <algorithm>
#include <system_error>

#include "support/fs/atomic_file.hpp"

namespace support::fs {

std::filesystem::path normal(const std::filesystem::path& path) {
  auto n = path.lexically_normal();
  if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
  return n;
}

bool within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;  // a trailing separator of root
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return p != path.end() && !p->empty();
}

support::Result<bool> within_after_links(const std::filesystem::path& path,
                                         const std::vector<std::filesystem::path>& roots) {
  std::error_code error;
  const auto real = std::filesystem::weakly_canonical(path, error);
  if (error) return os_failure(error.value());
  return std::any_of(roots.begin(), roots.end(), [&](const auto& root) {
    std::error_code root_error;
    const auto real_root = std::filesystem::weakly_canonical(root, root_error);
    return !root_error && within(real, normal(real_root));
  });
}

}  // namespace support::fs
