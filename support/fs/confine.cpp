/*
 * Checks a path from outside twice: first by its text alone, then by where its existing part leads
 * on disk. `confine` returns at the first check that fails, so links are followed only for a path
 * that already looks inside. Both rounds compare through `within`, which takes paths part by part
 * as given, so folders go through `normal` first.
 */
#include "support/fs/confine.hpp"

#include <algorithm>
#include <system_error>

#include "support/fs/atomic_file.hpp"

namespace support::fs {

std::filesystem::path normal(const std::filesystem::path& path) {
  auto n = path.lexically_normal();
  // A trailing separator survives lexically_normal as an empty last part, and "/a/b/" would then
  // not equal "/a/b" in `is_reserved`.
  if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
  return n;
}

bool within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;  // a trailing separator of root
    // Whole parts are compared, so "/data2/x" is not inside "/data", though its text starts the
    // same.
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

namespace {

// Whether `path` is one of `reserved` or lies inside one.
bool is_reserved(const std::filesystem::path& path, const std::vector<std::filesystem::path>& reserved) {
  return std::any_of(reserved.begin(), reserved.end(), [&](const auto& r) { return path == r || within(path, r); });
}

std::unexpected<Refused> refused(Refusal reason, std::string os_text = {}) {
  return std::unexpected(Refused{reason, std::move(os_text)});
}

}  // namespace

std::expected<std::filesystem::path, Refused> confine(std::string_view given, const Confinement& rules) {
  // The OS reads a path only up to its first NUL, so it would open a shorter path than the one
  // checked here.
  if (given.find('\0') != std::string_view::npos) return refused(Refusal::nul);
  const std::filesystem::path raw(given);
  // Tested before normalising, which would resolve a final ".." and hide that no file was named.
  if (const auto name = raw.filename(); name.empty() || name == "." || name == "..") {
    return refused(Refusal::no_file_name);
  }
  const std::filesystem::path base = normal(rules.base);
  std::vector<std::filesystem::path> roots{base};
  for (const auto& root : rules.also) roots.push_back(normal(root));

  std::filesystem::path candidate;
  if (raw.is_absolute()) {
    candidate = raw.lexically_normal();
    if (std::none_of(roots.begin(), roots.end(), [&](const auto& root) { return within(candidate, root); })) {
      return refused(Refusal::outside);
    }
  } else {
    candidate = (base / raw).lexically_normal();
    // Only `base` counts for a relative path: with base "/data", "../cache/x" becomes "/cache/x"
    // and is refused even when `also` holds "/cache".
    if (!within(candidate, base)) return refused(Refusal::climbs_out);
  }

  // Where the existing part of the path really leads, against where the folders really are.
  const auto inside = within_after_links(candidate, roots);
  if (!inside) return refused(Refusal::unexaminable, inside.error().text);
  if (!*inside) return refused(Refusal::through_link);
  // The reserved paths, by name and by where the existing part of the path really leads.
  std::vector<std::filesystem::path> reserved;
  for (const auto& r : rules.reserved) reserved.push_back(normal(r));
  bool own = is_reserved(candidate, reserved);
  // A link can reach a reserved folder under another name: with "/data/keys" reserved and
  // "/data/l" linking to it, "/data/l/x" passes the name check and is caught once both sides are
  // resolved.
  if (!own) {
    std::error_code error;
    const auto real = std::filesystem::weakly_canonical(candidate, error);
    if (error) return refused(Refusal::unexaminable, os_error_text(error.value()));
    std::vector<std::filesystem::path> real_reserved;
    for (const auto& r : reserved) {
      std::error_code e;
      if (auto real_r = std::filesystem::weakly_canonical(r, e); !e) real_reserved.push_back(normal(real_r));
    }
    own = is_reserved(normal(real), real_reserved);
  }
  if (own) return refused(Refusal::reserved);
  return candidate;
}

}  // namespace support::fs
