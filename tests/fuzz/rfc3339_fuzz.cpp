// RFC 3339 date-times. Input: a date-time text; and the first 16 bytes also as a DateTime.
//   - a text that parses formats, and the formatted text parses to the same value and formats
//     to the same text again;
//   - a value that formats parses back to itself.
#include <cstring>

#include "support/rfc3339/rfc3339.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace rfc = support::rfc3339;

namespace {

void round_trip(const rfc::DateTime& value, const std::string& context) {
  auto text = rfc::format(value);
  if (!text) return;
  auto back = rfc::parse(*text);
  FUZZ_CHECK(back.has_value(), context + " -> " + *text + ": " + (back ? "" : back.error().text));
  FUZZ_CHECK(*back == value, context + " -> " + *text);
  auto text2 = rfc::format(*back);
  FUZZ_CHECK(text2.has_value() && *text2 == *text, *text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  if (auto parsed = rfc::parse(input)) {
    FUZZ_CHECK(parsed->nanoseconds < 1'000'000'000u, std::string(input));
    FUZZ_CHECK(parsed->offset_minutes > -1440 && parsed->offset_minutes < 1440, std::string(input));
    auto text = rfc::format(*parsed);
    FUZZ_CHECK(text.has_value(), std::string(input));
    round_trip(*parsed, std::string(input));
  } else {
    FUZZ_CHECK(parsed.error().text.starts_with("invalid RFC 3339 date-time: "), parsed.error().text);
  }
  if (size >= 16) {
    rfc::DateTime value;
    std::uint32_t nanos = 0, offset = 0;
    std::memcpy(&value.unix_seconds, data, 8);
    std::memcpy(&nanos, data + 8, 4);
    std::memcpy(&offset, data + 12, 4);
    value.unix_seconds %= 400'000'000'000;  // years -10000 .. 14000: around the range that formats
    value.nanoseconds = nanos % 1'000'000'000u;
    value.offset_minutes = static_cast<std::int32_t>(offset % 2879) - 1439;
    round_trip(value, "value");
  }
  return 0;
}
