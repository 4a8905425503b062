/*
 * Parses, prints and orders semantic versions. The parser makes one forward pass with a shared
 * position: three numbers joined by dots, then an optional pre-release list after '-', then an
 * optional build list after '+', and any leftover character is an error. Ordering compares the
 * numbers first and then the two identifier lists through the same helpers. Equality is derived
 * from that order, so the two cannot disagree.
 */
#include "support/semver/semver.hpp"

#include <algorithm>
#include <limits>

namespace support::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view id) { return std::all_of(id.begin(), id.end(), is_digit); }

// Makes a character fit for an error text: printable ASCII is quoted, other bytes appear as hex,
// so a tab reads '\x09'. The unsigned cast keeps bytes from 0x80 up from indexing hex with a
// negative value.
std::string describe(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
  static constexpr char hex[] = "0123456789abcdef";
  return std::string("'\\x") + hex[u >> 4] + hex[u & 0xf] + "'";
}

Error unexpected(char c, std::string_view part) {
  return Error{"unexpected character " + describe(c) + " in " + std::string(part)};
}

// Single-use parser: run() starts from position 0 and is meant to be called once. It views the
// text without owning it.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Version> run() {
    if (text_.empty()) return fail("empty string, expected a semantic version");
    Version v;
    SUPPORT_TRY_ASSIGN(auto major, number("major version"));
    v.major = major;
    SUPPORT_TRY(expect_dot("major version"));
    SUPPORT_TRY_ASSIGN(auto minor, number("minor version"));
    v.minor = minor;
    SUPPORT_TRY(expect_dot("minor version"));
    SUPPORT_TRY_ASSIGN(auto patch, number("patch version"));
    v.patch = patch;
    // A '-' counts as the separator only directly after the patch number; later ones are ordinary
    // identifier characters, as in "1.0.0-a-b".
    if (pos_ < text_.size() && text_[pos_] == '-') {
      ++pos_;
      SUPPORT_TRY_ASSIGN(auto pre, identifiers("pre-release version", true));
      v.pre_release = std::move(pre);
    }
    if (pos_ < text_.size() && text_[pos_] == '+') {
      ++pos_;
      SUPPORT_TRY_ASSIGN(auto build, identifiers("build metadata", false));
      v.build = std::move(build);
    }
    if (pos_ < text_.size()) {
      return fail("unexpected character " + describe(text_[pos_]) + " after " +
                  (v.build.empty() ? (v.pre_release.empty() ? "patch version" : "pre-release version")
                                   : "build metadata"));
    }
    return v;
  }

 private:
  Result<std::uint64_t> number(std::string_view part) {
    if (pos_ >= text_.size()) return fail("unexpected end of input while parsing " + std::string(part));
    if (!is_digit(text_[pos_])) return std::unexpected(unexpected(text_[pos_], part));
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    bool overflow = false;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tested before the multiplication, which could wrap. The loop still consumes the remaining
      // digits, so a leading zero is reported in preference to overflow, and the wrapped value is
      // never returned.
      if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      value = value * 10 + d;
      ++pos_;
    }
    if (pos_ - start > 1 && text_[start] == '0') return fail("leading zero in " + std::string(part));
    if (overflow) return fail(std::string(part) + " is too large");
    return value;
  }

  // part names the number just read. A wrong character is blamed on it, but at the end of input
  // the error names the number that should follow: "1" reports the minor version, "1x" the major
  // version.
  Result<void> expect_dot(std::string_view part) {
    if (pos_ >= text_.size()) {
      return fail("unexpected end of input while parsing " +
                  std::string(part == "major version" ? "minor version" : "patch version"));
    }
    if (text_[pos_] != '.') return std::unexpected(unexpected(text_[pos_], part));
    ++pos_;
    return {};
  }

  // Dot-separated identifiers up to the next '+' (pre-release) or the end.
  Result<std::vector<std::string>> identifiers(std::string_view part, bool pre_release) {
    std::vector<std::string> ids;
    while (true) {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
      const std::string_view id = text_.substr(start, pos_ - start);
      const bool at_end = pos_ >= text_.size();
      const char next = at_end ? '\0' : text_[pos_];
      // Nothing after the separator ("1.0.0-") is an unexpected end, while a missing identifier
      // beside a dot ("1.0.0-a." or "1.0.0-a..b") is an empty one. Other characters are reported
      // as unexpected.
      if (id.empty()) {
        if (at_end && ids.empty()) return fail("unexpected end of input while parsing " + std::string(part));
        if (at_end || next == '.' || (pre_release && next == '+')) {
          return fail("empty identifier in " + std::string(part));
        }
        return std::unexpected(unexpected(next, part));
      }
      // Only all-digit pre-release identifiers are restricted: "01" fails, while "0" and "01a"
      // pass. Build identifiers may keep leading zeros.
      if (pre_release && id.size() > 1 && id[0] == '0' && is_numeric(id)) {
        return fail("leading zero in " + std::string(part));
      }
      ids.emplace_back(id);
      // The '+' is left unconsumed, because run() looks for it to start the build metadata.
      if (at_end || (pre_release && next == '+')) return ids;
      if (next != '.') return std::unexpected(unexpected(next, part));
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Numeric identifiers are unbounded here: compare without leading zeros by length, then text.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const auto nz = s.find_first_not_of('0');
    return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
  };
  // Once stripped, a longer digit string is the larger number, so no conversion can overflow:
  // "007" becomes "7" and sorts below "10". All zeros strip to an empty string, the smallest
  // value.
  const std::string_view sa = strip(a), sb = strip(b);
  if (auto c = sa.size() <=> sb.size(); c != 0) return c;
  if (auto c = sa.compare(sb) <=> 0; c != 0) return c;
  return a.compare(b) <=> 0;  // same value, different leading zeros (build metadata only)
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = is_numeric(a), nb = is_numeric(b);
  if (na && nb) return compare_numeric(a, b);
  if (na) return std::strong_ordering::less;
  if (nb) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;  // ASCII order
}

// The first differing identifier decides; if there is none, the shorter list sorts first, so "rc"
// comes before "rc.1".
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

Result<Version> parse(std::string_view text) { return Parser(text).run(); }

// Writes identifiers as they stand, without validation, so a hand-built Version can yield text
// that parse() refuses.
std::string to_string(const Version& v) {
  std::string out = std::to_string(v.major) + '.' + std::to_string(v.minor) + '.' + std::to_string(v.patch);
  for (std::size_t i = 0; i < v.pre_release.size(); ++i) {
    out += i == 0 ? '-' : '.';
    out += v.pre_release[i];
  }
  for (std::size_t i = 0; i < v.build.size(); ++i) {
    out += i == 0 ? '+' : '.';
    out += v.build[i];
  }
  return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Must come before compare_lists, which would sort the empty list first; here 1.0.0 has to rank
  // above 1.0.0-rc.1. Build metadata needs no such case, as its absence does sort first.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_lists(a.pre_release, b.pre_release); c != 0) return c;
  return compare_lists(a.build, b.build);
}

bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

}  // namespace support::semver
