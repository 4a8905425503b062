/*
 * Turns a suggested name into a plain file name and moves a partial file to it without replacing
 * anything. `safe_download_name` cleans the suggestion, `partial_name` makes a hidden, random name
 * to write under, and `claim_final_name` renames that file to the wanted name or the first free
 * numbered one. Shortening a name spares its extension, found by `extension_start`.
 */
#include "support/fs/download_names.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <random>

#include "support/utf8/utf8.hpp"

namespace support::fs {
namespace {

constexpr std::size_t kMaxExtensionBytes = 32;  // the dot included
constexpr std::size_t kPartialStemBytes = 200;

// Control characters, line and paragraph separators, and the marks that switch text direction; the
// last could make a name display in another order than it is stored, hiding its real extension.
bool dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The longest prefix of the valid UTF-8 `s` of at most `max` bytes that ends on a character
// boundary.
std::string_view cut(std::string_view s, std::size_t max) {
  // Past this line s[max] exists. Continuation bytes are stepped back over: "aé" is 3 bytes, so
  // with max 2 the cut falls inside "é" and moves back to 1, leaving "a".
  if (s.size() <= max) return s;
  while (max > 0 && (static_cast<unsigned char>(s[max]) & 0xC0) == 0x80) --max;
  return s.substr(0, max);
}

bool equals_ascii_lower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Where the extension of `name` starts (see the header); name.size() when it has none.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A name such as ".profile" is all stem: its only dot is the first character.
  if (dot == std::string_view::npos || dot == 0) return name.size();
  const std::string_view extension = name.substr(dot);
  if (extension.size() < 2 || extension.size() > kMaxExtensionBytes) return name.size();
  if (extension.find(' ') != std::string_view::npos) return name.size();
  for (const std::string_view compressed : {".gz", ".bz2", ".xz", ".zst"}) {
    if (!equals_ascii_lower(extension, compressed)) continue;
    // "x.tar.gz" has its last dot at 5 and ".tar" at 1, so the extension is ".tar.gz". For
    // ".tar.gz" the dot is at 4, which would leave no stem, so only ".gz" counts.
    if (dot > 4 && equals_ascii_lower(name.substr(dot - 4, 4), ".tar")) return dot - 4;
    break;
  }
  return dot;
}

void trim_trailing_spaces(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

std::uint64_t random_bits() {
  std::uint64_t bits = 0;
  for (;;) {
    const ssize_t n = ::getrandom(&bits, sizeof bits, 0);
    if (n == static_cast<ssize_t>(sizeof bits)) return bits;
    if (n < 0 && errno != EINTR) break;  // a kernel without getrandom
  }
  std::random_device device;
  return (std::uint64_t{device()} << 32) ^ device();
}

// `claim_final_name` joins the name to a folder, where a "/" or ".." could lead elsewhere and a
// NUL would end the path early.
bool is_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const std::string repaired = support::utf8::repair(suggested);
  std::string_view last = repaired;
  while (!last.empty() && is_separator(last.back())) last.remove_suffix(1);
  for (std::size_t i = last.size(); i > 0; --i) {
    if (is_separator(last[i - 1])) {
      last.remove_prefix(i);
      break;
    }
  }

  std::string name;
  while (!last.empty()) {
    char32_t c = 0;
    std::size_t n = support::utf8::decode(last, c);
    if (n == 0) n = 1;  // not after repair; never loop forever
    if (!dropped(c)) name.append(last.substr(0, n));
    last.remove_prefix(n);
  }

  // Must follow the dropping of characters, or an invisible one in front would shield a leading
  // dot. A name of only dots and spaces, such as "..", is erased whole and becomes "download"
  // below.
  name.erase(0, name.find_first_not_of(". "));
  trim_trailing_spaces(name);
  if (name.size() > kMaxNameBytes) {
    const std::size_t at = extension_start(name);
    const std::string extension = name.substr(at);
    // The stem alone gives up bytes. The subtraction relies on the extension being short, which
    // `extension_start` ensures.
    name = std::string(cut(std::string_view(name).substr(0, at), kMaxNameBytes - extension.size())) + extension;
    trim_trailing_spaces(name);  // a cut without extension can end in a space
  }
  if (name.empty()) return "download";
  return name;
}

std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::string number = " (" + std::to_string(n) + ")";
  const std::size_t at = extension_start(name);
  const std::string_view extension = name.substr(at);
  // Both sizes are unsigned, so the comparison keeps the subtraction from wrapping; for "a.tar.gz"
  // and 2 the result is "a (2).tar.gz".
  const std::size_t room =
      kMaxNameBytes > number.size() + extension.size() ? kMaxNameBytes - number.size() - extension.size() : 0;
  std::string_view stem = cut(name.substr(0, at), room);
  // A name at the limit that already ends in this number would come out unchanged: one character
  // less keeps every numbered name different from the name.
  if (stem.size() + number.size() + extension.size() == name.size() && name.substr(stem.size()).starts_with(number))
    stem = cut(stem, stem.size() - 1);
  std::string numbered(stem);
  numbered += number;
  numbered += extension;
  return numbered;
}

std::string partial_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  // At most 1 + 200 + 1 + 16 + 5 = 223 bytes with the digits and ".part", within the usual limit
  // of 255.
  std::string partial = "." + std::string(cut(name, kPartialStemBytes)) + ".";
  std::uint64_t bits = random_bits();
  for (int i = 0; i < 16; ++i, bits >>= 4) partial.push_back(kHex[bits & 0xf]);
  partial += ".part";
  return partial;
}

Result<std::filesystem::path> claim_final_name(const std::filesystem::path& partial,
                                               const std::filesystem::path& folder, std::string_view name, Os& os) {
  if (!is_file_name(name)) return fail("not a file name: \"" + std::string(name) + "\"");
  for (unsigned n = 0; n <= kMaxNameNumber; ++n) {
    std::filesystem::path target = folder / numbered_name(name, n);
    // The rename is both the test and the claim, so two downloads racing for one name cannot both
    // get it; checking first would leave a gap. Only EEXIST moves on to the next number. A rename
    // cannot cross file systems, so `partial` must be on the same one as `folder`.
    if (os.rename_noreplace(partial.c_str(), target.c_str()) == 0) return target;
    if (errno != EEXIST) return os_failure(errno);
  }
  return fail("\"" + std::string(name) + "\" and \"" + numbered_name(name, 1) + "\" to \"" +
              numbered_name(name, kMaxNameNumber) + "\" are all taken in " + folder.string());
}

}  // namespace support::fs
