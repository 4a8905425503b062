// Semantic versions (semver.org 2.0.0): parsing, canonical text and the order the updater uses.
//
// Order: major, minor, patch; then pre-release by SemVer precedence (a version with a
// pre-release sorts below the same version without one); then build metadata, which takes part
// in the order here: no build metadata sorts first, build identifiers compare the way
// pre-release identifiers do (numeric ones numerically and below alphanumeric ones, a shorter
// list below a longer one it is a prefix of), and numerically equal identifiers that differ in
// leading zeros ("01" and "1") fall back to their text, so two versions are equal only when
// their canonical texts are.
//
// The parser takes exactly the SemVer grammar: no leading "v", no surrounding blanks.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/common/result.hpp"

namespace support::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty when none
  std::vector<std::string> build;        // dot-separated identifiers, empty when none

  bool is_pre_release() const { return !pre_release.empty(); }

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b);
};

// Parses a version such as "1.0.0-rc.1+build.5". Errors are short lower-case texts, e.g.
// "leading zero in minor version".
Result<Version> parse(std::string_view text);

// Canonical text: "MAJOR.MINOR.PATCH[-PRE][+BUILD]".
std::string to_string(const Version& version);

}  // namespace support::semver
