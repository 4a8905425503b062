/*
 * Converts between RFC 3339 text and a UTC instant with its offset. Parsing walks the text once,
 * left to right, through a small cursor, and returns an error at the first field that is malformed
 * or out of range; only when the whole text is consumed is the local time shifted to UTC. Second
 * 60 is judged last, because whether it is allowed depends on the UTC time, not the local one.
 * Formatting goes the other way: it checks the ranges, adds the offset back and writes fixed-width
 * fields into a local buffer.
 */
#include "support/rfc3339/rfc3339.hpp"

#include <chrono>

namespace support::rfc3339 {
namespace {

namespace chr = std::chrono;

std::unexpected<Error> invalid(std::string_view reason) {
  return fail("invalid RFC 3339 date-time: " + std::string(reason));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Cursor over the input text. A failed read leaves the position where it was, so the caller can
// try another alternative, such as 't' after 'T'. It only views the text, which must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void skip() { ++pos_; }

  // Exactly n digits.
  bool digits(std::size_t n, int& out) {
    // The length is checked first, so the loop can index without further bounds checks; out is
    // written only on success.
    if (pos_ + n > text_.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text_[pos_ + i];
      if (!is_digit(c)) return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    pos_ += n;
    return true;
  }

  bool literal(char c) {
    // The at_end() test matters for c == '\0', since peek() also returns '\0' at the end.
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

chr::sys_days to_days(int y, unsigned m, unsigned d) {
  return chr::sys_days{chr::year{y} / chr::month{m} / chr::day{d}};
}

}  // namespace

Result<DateTime> parse(std::string_view text) {
  Reader r(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!r.digits(4, year)) return invalid("expected a four-digit year");
  if (!r.literal('-')) return invalid("expected '-' after the year");
  if (!r.digits(2, month)) return invalid("expected a two-digit month");
  if (month < 1 || month > 12) return invalid("month out of range");
  if (!r.literal('-')) return invalid("expected '-' after the month");
  if (!r.digits(2, day)) return invalid("expected a two-digit day");
  const chr::year_month_day date{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                 chr::day{static_cast<unsigned>(day)}};
  // Rejects a day its month lacks: 2023-02-29 fails here, 2024-02-29 passes.
  if (!date.ok()) return invalid("day out of range");
  if (!r.literal('T') && !r.literal('t')) return invalid("expected 'T' between date and time");
  if (!r.digits(2, hour)) return invalid("expected a two-digit hour");
  if (hour > 23) return invalid("hour out of range");
  if (!r.literal(':')) return invalid("expected ':' after the hour");
  if (!r.digits(2, minute)) return invalid("expected two-digit minutes");
  if (minute > 59) return invalid("minute out of range");
  if (!r.literal(':')) return invalid("expected ':' after the minutes");
  if (!r.digits(2, second)) return invalid("expected two-digit seconds");
  if (second > 60) return invalid("second out of range");

  std::uint32_t nanos = 0;
  if (r.literal('.')) {
    std::size_t count = 0;
    while (is_digit(r.peek())) {
      // Stopping at nine digits keeps nanos at or below 999'999'999, which fits 32 bits; later
      // digits are still consumed and counted.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.peek() - '0');
      ++count;
      r.skip();
    }
    if (count == 0) return invalid("expected digits after '.'");
    // Scales a short fraction up to nanoseconds: ".5" gives 5 with count 1, and eight
    // multiplications make it 500'000'000.
    for (; count < 9; ++count) nanos *= 10;
  }

  int offset = 0;
  if (r.literal('Z') || r.literal('z')) {
    offset = 0;
  } else if (r.peek() == '+' || r.peek() == '-') {
    const int sign = r.peek() == '-' ? -1 : 1;
    r.skip();
    int oh = 0, om = 0;
    if (!r.digits(2, oh)) return invalid("expected a two-digit offset hour");
    if (oh > 23) return invalid("offset hour out of range");
    if (!r.literal(':')) return invalid("expected ':' in the offset");
    if (!r.digits(2, om)) return invalid("expected two-digit offset minutes");
    if (om > 59) return invalid("offset minute out of range");
    // The sign covers hours and minutes alike: "-05:30" becomes -330.
    offset = sign * (oh * 60 + om);
  } else if (r.at_end()) {
    return invalid("missing time zone offset");
  } else {
    return invalid("expected 'Z' or a time zone offset");
  }
  if (!r.at_end()) return invalid("unexpected characters after the offset");

  const std::int64_t local = chr::sys_seconds{to_days(year, static_cast<unsigned>(month), static_cast<unsigned>(day))}
                                 .time_since_epoch()
                                 .count() +
                             hour * 3600 + minute * 60 + second;
  // UTC is local time minus the offset: 01:00:00+01:00 on 1970-01-01 has local 3600, less 60 * 60,
  // giving 0.
  DateTime out{local - offset * 60, nanos, offset};
  if (second == 60) {
    // A leap second ends a UTC month at 23:59:60. Held as the last nanosecond of 23:59:59.
    const std::int64_t utc = out.unix_seconds - 1;
    // A second of 60 has already rolled the sum into the next minute, so the check looks one
    // second earlier, in UTC. 2016-12-31T18:59:60-05:00 becomes 23:59:59 UTC on December 31 and
    // passes.
    const chr::sys_seconds t{chr::seconds{utc}};
    const auto days = chr::floor<chr::days>(t);
    const chr::year_month_day ymd{days};
    const auto tod = (t - days).count();
    const bool month_end = ymd.day() == chr::year_month_day_last{ymd.year() / ymd.month() / chr::last}.day();
    if (!month_end || tod != 23 * 3600 + 59 * 60 + 59) return invalid("second out of range");
    out.unix_seconds = utc;
    out.nanoseconds = 999'999'999;
  }
  return out;
}

Result<std::string> format(const DateTime& value) {
  if (value.nanoseconds > 999'999'999 || value.offset_minutes < -1439 || value.offset_minutes > 1439) {
    return fail("invalid RFC 3339 date-time: field out of range");
  }
  // Years 0000-9999 only: keeps the arithmetic below far from overflow as well.
  constexpr std::int64_t kMin = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kMax = 253402300799;  // 9999-12-31T23:59:59Z
  // Runs before the offset is added so that the sum cannot overflow. One day of slack is enough,
  // as an offset stays under 24 hours; the exact check on the local time follows.
  if (value.unix_seconds < kMin - 86400 || value.unix_seconds > kMax + 86400) {
    return fail("invalid RFC 3339 date-time: year out of range");
  }
  const std::int64_t local = value.unix_seconds + std::int64_t{value.offset_minutes} * 60;
  if (local < kMin || local > kMax) return fail("invalid RFC 3339 date-time: year out of range");

  const chr::sys_seconds t{chr::seconds{local}};
  // floor rounds towards the past, so the time of day is never negative: -1 gives 1969-12-31 and
  // 86399, where truncation would give day 0 and -1.
  const auto days = chr::floor<chr::days>(t);
  const chr::year_month_day ymd{days};
  const auto tod = (t - days).count();

  char buf[64];
  // Writes v zero-padded, last digit first, and moves the position past it. v must be non-negative
  // and fit the width, or its leading digits are lost.
  auto put = [&](std::size_t& at, long v, int width) {
    for (int i = width - 1; i >= 0; --i) {
      buf[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    at += static_cast<std::size_t>(width);
  };
  std::size_t n = 0;
  put(n, static_cast<int>(ymd.year()), 4);
  buf[n++] = '-';
  put(n, static_cast<long>(static_cast<unsigned>(ymd.month())), 2);
  buf[n++] = '-';
  put(n, static_cast<long>(static_cast<unsigned>(ymd.day())), 2);
  buf[n++] = 'T';
  put(n, static_cast<long>(tod / 3600), 2);
  buf[n++] = ':';
  put(n, static_cast<long>(tod / 60 % 60), 2);
  buf[n++] = ':';
  put(n, static_cast<long>(tod % 60), 2);
  if (value.nanoseconds != 0) {
    buf[n++] = '.';
    std::uint32_t frac = value.nanoseconds;
    int width = 9;
    // Ends only because the value is non-zero. Width shrinks with each dropped zero, which keeps
    // the leading ones: 1'000'000 becomes 1 with width 3, written ".001".
    while (frac % 10 == 0) {
      frac /= 10;
      --width;
    }
    put(n, static_cast<long>(frac), width);
  }
  if (value.offset_minutes == 0) {
    buf[n++] = 'Z';
  } else {
    // The sign is written separately because put() cannot handle negative values; -330 gives
    // "-05:30".
    const int abs = value.offset_minutes < 0 ? -value.offset_minutes : value.offset_minutes;
    buf[n++] = value.offset_minutes < 0 ? '-' : '+';
    put(n, abs / 60, 2);
    buf[n++] = ':';
    put(n, abs % 60, 2);
  }
  return std::string(buf, n);
}

}  // namespace support::rfc3339
