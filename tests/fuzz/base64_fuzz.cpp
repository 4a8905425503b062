// Base64. Input: read both as text to decode and as bytes to encode.
//   - decoding is strict, so a text that decodes is the encoding of what it decodes to;
//   - encoded bytes decode to themselves; errors are one of the three documented texts.
#include <vector>

#include "support/base64/base64.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  if (auto decoded = support::base64::decode(input)) {
    FUZZ_CHECK(support::base64::encode(*decoded) == input, std::string(input));
  } else {
    const std::string& e = decoded.error().text;
    FUZZ_CHECK(e.starts_with("invalid Base64 character at offset ") || e == "invalid Base64 length" ||
                   e == "invalid Base64 text",
               e);
  }
  const std::string encoded = support::base64::encode({data, size});
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4, encoded);
  auto back = support::base64::decode(encoded);
  FUZZ_CHECK(back.has_value() && std::vector<unsigned char>(data, data + size) == *back, encoded);
  return 0;
}
