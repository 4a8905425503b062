// Glob matching. Input: a pattern, then 0xFF and a text (without one: the input is both).
//   - no pattern crashes or loops;
//   - the text with every ASCII character escaped matches exactly itself;
//   - "*" matches everything, and a pattern that matches still matches with "*" added at either end.
#include <string>

#include "support/glob/glob.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

std::string literal(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_ff(fuzz::text(data, size));
  const std::string_view pattern = parts.first;
  const std::string_view text = parts.has_second ? parts.second : parts.first;
  const bool m = support::glob::matches(pattern, text);
  FUZZ_CHECK(support::glob::matches("*", text), std::string(text));
  FUZZ_CHECK(support::glob::matches(literal(text), text), std::string(text));
  FUZZ_CHECK(support::glob::matches(literal(pattern), text) == (pattern == text), std::string(pattern));
  if (m && !pattern.ends_with('\\')) {
    FUZZ_CHECK(support::glob::matches("*" + std::string(pattern), text), std::string(pattern));
    FUZZ_CHECK(support::glob::matches(std::string(pattern) + "*", text), std::string(pattern));
  }
  return 0;
}
