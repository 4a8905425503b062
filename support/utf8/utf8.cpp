/*
 * Steps through UTF-8 one sequence at a time, either to decode a code point or to find where
 * well-formed text ends. The two repair functions alternate between copying what valid_prefix
 * accepts and writing one U+FFFD for the spot where it stopped; they differ in how many bytes that
 * replacement covers. sequence_length and decode each hold their own copy of the lead-byte and
 * second-byte limits, so a change to one must be made in the other.
 */
#include "support/utf8/utf8.hpp"

namespace support::utf8 {
namespace {

// One step of a UTF-8 decoder over in[pos..]: the length of the well-formed sequence that
// starts there, or 0 when it is ill-formed; `bad` is then the length of its maximal subpart.
std::size_t sequence_length(std::string_view in, std::size_t pos, std::size_t& bad) {
  // Reads in[pos] unchecked, so pos must be below in.size(); both callers test that first.
  const auto lead = static_cast<unsigned char>(in[pos]);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= needed; ++i) {
    if (pos + i >= in.size()) return 0;
    const auto b = static_cast<unsigned char>(in[pos + i]);
    if (b < lower || b > upper) return 0;
    // The narrowed limits apply to the second byte only; later bytes may be anything from 0x80 to
    // 0xBF.
    lower = 0x80;
    upper = 0xBF;
    // For E2 82 41, bad reaches 2 before 41 is refused, so repair replaces E2 82 together and
    // keeps the 41.
    bad = i + 1;
  }
  return needed + 1;
}

}  // namespace

std::size_t decode(std::string_view s, char32_t& code) {
  if (s.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  // The shift keeps the lead's payload bits. For E2 82 AC the mask is 0x0F, and code goes 0x2,
  // 0x82, 0x20AC. The failing returns above leave code untouched.
  code = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (byte(i) & 0x3F);
  return length;
}

std::size_t valid_prefix(std::string_view in) {
  std::size_t pos = 0;
  while (pos < in.size()) {
    // ASCII runs are by far the common case.
    if (static_cast<unsigned char>(in[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = sequence_length(in, pos, bad);
    if (n == 0) return pos;
    pos += n;
  }
  return pos;
}

std::string repair(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 8);
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::size_t good = valid_prefix(in.substr(pos));
    out.append(in.substr(pos, good));
    pos += good;
    if (pos == in.size()) break;
    std::size_t bad = 0;
    // Called for bad alone, which is at least 1, so the loop moves forward.
    sequence_length(in, pos, bad);
    out.append("\xEF\xBF\xBD");
    pos += bad;
  }
  return out;
}

std::string repair_each_byte(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 8);
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::size_t good = valid_prefix(in.substr(pos));
    out.append(in.substr(pos, good));
    pos += good;
    if (pos == in.size()) break;
    out.append("\xEF\xBF\xBD");
    // E2 82 41 gives two U+FFFD and then "A", where repair gives one.
    ++pos;
  }
  return out;
}

}  // namespace support::utf8
