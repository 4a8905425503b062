// Download names, which a page or server chooses. Input: the suggested name.
//   - the safe name is not empty, does not start with '.' or ' ' nor end with ' ', holds no '/',
//     '\' or dropped character (controls, bidirectional formatting, line separators), is valid
//     UTF-8 of at most 255 bytes, and is its own safe name;
//   - a suggestion that already is such a name is kept as it is;
//   - a path before the suggestion that names no file ("../", "..\", "/") changes nothing;
//   - numbered names (1, 2, 9999, the largest number, one from the input) are safe names too,
//     differ from the name and from each other;
//   - the partial name is hidden, ends in ".part", holds no '/', is valid UTF-8 of at most 255 bytes.
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "support/fs/download_names.hpp"
#include "support/utf8/utf8.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace sfs = support::fs;

namespace {

bool dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

// Whether `name` is one safe_download_name can give (everything but being its own safe name).
bool well_formed(std::string_view name) {
  if (name.empty() || name.size() > 255 || !support::utf8::is_valid(name)) return false;
  if (name.front() == '.' || name.front() == ' ' || name.back() == ' ') return false;
  for (std::string_view rest = name; !rest.empty();) {
    char32_t c = 0;
    const std::size_t n = support::utf8::decode(rest, c);
    if (n == 0 || c == '/' || c == '\\' || dropped(c)) return false;
    rest.remove_prefix(n);
  }
  return true;
}

void check_safe(const std::string& name, const std::string& from) {
  FUZZ_CHECK(well_formed(name), from + " -> " + name);
  FUZZ_CHECK(sfs::safe_download_name(name) == name, from + " -> " + name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const std::string suggested(input);
  const std::string safe = sfs::safe_download_name(input);
  check_safe(safe, suggested);
  if (well_formed(input)) FUZZ_CHECK(safe == input, suggested + " -> " + safe);
  for (const char* before : {"../", "..\\", "/"})
    FUZZ_CHECK(sfs::safe_download_name(before + suggested) == safe, before + suggested);

  unsigned from_input = 7;
  for (const char c : input) from_input = from_input * 31 + static_cast<unsigned char>(c);
  std::set<std::string> numbered = {safe};
  for (const unsigned n : std::set<unsigned>{1u, 2u, 9999u, UINT_MAX, from_input | 1u}) {
    const std::string name = sfs::numbered_name(safe, n);
    check_safe(name, safe + " #" + std::to_string(n));
    FUZZ_CHECK(numbered.insert(name).second, safe + " #" + std::to_string(n) + " -> " + name);
  }

  const std::string partial = sfs::partial_name(safe);
  FUZZ_CHECK(partial.starts_with('.') && partial.ends_with(".part"), partial);
  FUZZ_CHECK(partial.size() <= 255 && support::utf8::is_valid(partial), partial);
  FUZZ_CHECK(partial.find('/') == std::string::npos, partial);
  return 0;
}
