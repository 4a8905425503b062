// RFC 3339 date-times (section 5.6): "YYYY-MM-DDTHH:MM:SS[.frac](Z|+hh:mm|-hh:mm)".
//
// Parsing takes exactly that grammar: "T" or "t" between date and time, "Z" or "z" or a numeric
// offset, fractional seconds of any length (digits past the ninth, below a nanosecond, are
// dropped). The day is checked against its month and leap year. Second 60 is accepted only
// where a leap second can fall, 23:59:60 UTC on the last day of a month, and is held as
// 23:59:59.999999999 UTC so that the instant still sorts between its neighbours.
// "-00:00" (offset unknown) is read as offset 0.
//
// Formatting writes the instant in the kept offset: "Z" for offset 0, else "+hh:mm"/"-hh:mm";
// fractional seconds only when non-zero, without trailing zeros.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/common/result.hpp"

namespace support::rfc3339 {

struct DateTime {
  std::int64_t unix_seconds = 0;    // UTC instant: seconds since 1970-01-01T00:00:00Z
  std::uint32_t nanoseconds = 0;    // 0 .. 999'999'999, added to unix_seconds
  std::int32_t offset_minutes = 0;  // local offset from UTC, -1439 .. 1439

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Errors read "invalid RFC 3339 date-time: <reason>".
Result<DateTime> parse(std::string_view text);

// Fails when the local date falls outside the years 0000-9999 or a field is out of range.
Result<std::string> format(const DateTime& value);

}  // namespace support::rfc3339
