// The host parser. Input: one byte (odd: the opaque host of a non-special URL), then the host.
//   - a host that parses serialises to ASCII, and the serialisation parses to itself;
//   - a domain comes out in lower case; an IPv6 address in brackets.
#include <algorithm>

#include "support/url/host.hpp"
#include "support/utf8/utf8.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool opaque = (data[0] & 1) != 0;
  const std::string_view input = fuzz::text(data + 1, size - 1);
  if (!support::utf8::is_valid(input)) return 0;  // the URL parser hands over valid UTF-8 only
  auto host = support::url::detail::parse_host(input, opaque);
  if (!host) {
    FUZZ_CHECK(!host.error().text.empty(), std::string(input));
    return 0;
  }
  const std::string& h = *host;
  FUZZ_CHECK(std::all_of(h.begin(), h.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }), h);
  auto again = support::url::detail::parse_host(h, opaque);
  FUZZ_CHECK(again.has_value() && *again == h, h);
  if (!opaque && !h.starts_with('['))
    FUZZ_CHECK(std::none_of(h.begin(), h.end(), [](char c) { return c >= 'A' && c <= 'Z'; }), h);
  if (h.starts_with('[')) FUZZ_CHECK(h.ends_with(']'), h);
  return 0;
}
