/*
 * Checks the conversion between RFC 3339 text and a DateTime, which holds UTC seconds, nanoseconds
 * and an offset in minutes. Tables drive parse towards exact fields or exact error texts, and
 * format towards exact output that must also parse back to the same value. The range limits of
 * format are tried with hand-built DateTime values, which parse would not produce. The cases are
 * constant and independent, so their order does not matter.
 */
#include "support/rfc3339/rfc3339.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using support::rfc3339::DateTime;
using support::rfc3339::format;
using support::rfc3339::parse;

TEST(Rfc3339, ParsesInstantAndOffset) {
  struct Case {
    const char* text;
    std::int64_t seconds;
    std::uint32_t nanos;
    std::int32_t offset;
  };
  // Seconds count in UTC, so the offset is subtracted: -1041336000 is noon UTC on 1937-01-01, to
  // which the row adds 27 seconds and takes off 20 minutes. Before 1970 the fraction still counts
  // forward, so half a second before the epoch is -1 seconds plus 500000000 nanoseconds. Digits
  // past the ninth are cut off, not rounded.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"1985-04-12T23:20:50.52Z", 482196050, 520000000, 0},
      {"1996-12-19T16:39:57-08:00", 851042397, 0, -480},
      {"1937-01-01T12:00:27.87+00:20", -1041336000 + 27 - 20 * 60, 870000000, 20},
      {"2024-02-29t10:00:00z", 1709200800, 0, 0},
      {"2024-02-29T10:00:00+05:30", 1709200800 - 19800, 0, 330},
      {"2024-02-29T10:00:00-00:00", 1709200800, 0, 0},
      {"2000-01-01T00:00:00.000000001Z", 946684800, 1, 0},
      {"2000-01-01T00:00:00.1234567891234Z", 946684800, 123456789, 0},
      {"1969-12-31T23:59:59.5Z", -1, 500000000, 0},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
      {"9999-12-31T23:59:59+23:59", 253402300799 - 1439 * 60, 0, 1439},
      // Leap seconds: held as the last nanosecond of the preceding second.
      {"1990-12-31T23:59:60Z", 662687999, 999999999, 0},
      {"1990-12-31T15:59:60-08:00", 662687999, 999999999, -480},
      {"2016-12-31T23:59:60.5Z", 1483228799, 999999999, 0},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.text);
    // Stops at the first text that does not parse, since the lines below read the fields.
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().text;
    EXPECT_EQ(r->unix_seconds, c.seconds) << c.text;
    EXPECT_EQ(r->nanoseconds, c.nanos) << c.text;
    EXPECT_EQ(r->offset_minutes, c.offset) << c.text;
  }
}

TEST(Rfc3339, FormatsInTheKeptOffset) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Output has one normal form: capital T and Z, no trailing zeros in the fraction, and Z for a
  // zero offset, even when the input said -00:00. A leap second comes out as 59.999999999, since
  // the value does not record that it was second 60.
  const Case cases[] = {
      {"1985-04-12T23:20:50.52Z", "1985-04-12T23:20:50.52Z"},
      {"1996-12-19T16:39:57-08:00", "1996-12-19T16:39:57-08:00"},
      {"1937-01-01T12:00:27.87+00:20", "1937-01-01T12:00:27.87+00:20"},
      {"2024-02-29t10:00:00z", "2024-02-29T10:00:00Z"},
      {"2024-02-29T10:00:00.000Z", "2024-02-29T10:00:00Z"},
      {"2024-02-29T10:00:00.100+00:00", "2024-02-29T10:00:00.1Z"},
      {"2024-02-29T10:00:00-00:00", "2024-02-29T10:00:00Z"},
      {"2000-01-01T00:00:00.000000001Z", "2000-01-01T00:00:00.000000001Z"},
      {"2000-01-01T00:00:00.1234567891234Z", "2000-01-01T00:00:00.123456789Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z"},
      {"2021-03-01T00:30:00+01:00", "2021-03-01T00:30:00+01:00"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59+23:59", "9999-12-31T23:59:59+23:59"},
      {"1990-12-31T15:59:60-08:00", "1990-12-31T15:59:59.999999999-08:00"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.in);
    ASSERT_TRUE(parsed.has_value()) << c.in << ": " << parsed.error().text;
    const auto text = format(*parsed);
    ASSERT_TRUE(text.has_value()) << c.in << ": " << text.error().text;
    EXPECT_EQ(*text, c.out) << c.in;
    // The formatted text reads back to the same value.
    EXPECT_EQ(parse(*text), parsed) << c.in;
  }
}

TEST(Rfc3339, FormatFailsOutsideFourDigitYears) {
  // 253402300800 is one second past the end of 9999 and -62167219201 one second before the start
  // of year 0000.
  EXPECT_EQ(format(DateTime{253402300800, 0, 0}).error().text, "invalid RFC 3339 date-time: year out of range");
  EXPECT_EQ(format(DateTime{-62167219201, 0, 0}).error().text, "invalid RFC 3339 date-time: year out of range");
  // In range in UTC, but not in the local offset.
  EXPECT_FALSE(format(DateTime{-62167219200, 0, -60}).has_value());
  // The same instant as above, at the start of year 0000 in UTC. Offset -60 puts local time at
  // 23:00 of the year before, while +60 gives 01:00 in year 0000.
  EXPECT_TRUE(format(DateTime{-62167219200, 0, 60}).has_value());
  // The extremes must end in an error and not wrap around into a year that looks valid.
  EXPECT_FALSE(format(DateTime{INT64_MAX, 0, 0}).has_value());
  EXPECT_FALSE(format(DateTime{INT64_MIN, 0, 0}).has_value());
  // Nanoseconds stop at 999999999 and offsets at 1439 minutes, which is 23:59; both rows are one
  // beyond.
  EXPECT_FALSE(format(DateTime{0, 1'000'000'000, 0}).has_value());
  EXPECT_FALSE(format(DateTime{0, 0, 1440}).has_value());
}

TEST(Rfc3339, RejectsInvalidText) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Text is read from left to right and the first fault decides the reason. "20240-01-01" yields
  // the year 2024 and then meets a 0 where the '-' belongs. In the last row the offset makes the
  // time 22:59:60 in UTC, where no leap second can fall.
  const Case cases[] = {
      {"", "expected a four-digit year"},
      {"2024", "expected '-' after the year"},
      {"24-01-01T00:00:00Z", "expected a four-digit year"},
      {"20240-01-01T00:00:00Z", "expected '-' after the year"},
      {"2024-13-01T00:00:00Z", "month out of range"},
      {"2024-00-01T00:00:00Z", "month out of range"},
      {"2024-1-01T00:00:00Z", "expected a two-digit month"},
      {"2024-02-30T00:00:00Z", "day out of range"},
      {"2023-02-29T00:00:00Z", "day out of range"},
      {"1900-02-29T00:00:00Z", "day out of range"},
      {"2024-04-31T00:00:00Z", "day out of range"},
      {"2024-01-00T00:00:00Z", "day out of range"},
      {"2024-01-01 00:00:00Z", "expected 'T' between date and time"},
      {"2024-01-01_00:00:00Z", "expected 'T' between date and time"},
      {"2024-01-01", "expected 'T' between date and time"},
      {"2024-01-01T24:00:00Z", "hour out of range"},
      {"2024-01-01T00:60:00Z", "minute out of range"},
      {"2024-01-01T00:00:61Z", "second out of range"},
      {"2024-01-01T00:00Z", "expected ':' after the minutes"},
      {"2024-01-01T00.00:00Z", "expected ':' after the hour"},
      {"2024-01-01T00:00:00", "missing time zone offset"},
      {"2024-01-01T00:00:00.Z", "expected digits after '.'"},
      {"2024-01-01T00:00:00,5Z", "expected 'Z' or a time zone offset"},
      {"2024-01-01T00:00:00 Z", "expected 'Z' or a time zone offset"},
      {"2024-01-01T00:00:00+0100", "expected ':' in the offset"},
      {"2024-01-01T00:00:00+01", "expected ':' in the offset"},
      {"2024-01-01T00:00:00+24:00", "offset hour out of range"},
      {"2024-01-01T00:00:00+01:60", "offset minute out of range"},
      {"2024-01-01T00:00:00ZZ", "unexpected characters after the offset"},
      {"2024-01-01T00:00:00Z ", "unexpected characters after the offset"},
      {"+2024-01-01T00:00:00Z", "expected a four-digit year"},
      // Second 60 only where a leap second can fall: 23:59:60 UTC on a month's last day.
      {"2024-01-01T00:00:60Z", "second out of range"},
      {"2016-12-30T23:59:60Z", "second out of range"},
      {"2016-12-31T23:59:60+01:00", "second out of range"},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.text);
    // Asserted because the next line reads the error, which exists only after a failed parse.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text, std::string("invalid RFC 3339 date-time: ") + c.reason) << c.text;
  }
}

}  // namespace
