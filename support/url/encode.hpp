// Byte-level helpers of the URL parser: percent-encode sets, percent-encoding and -decoding,
// and the UTF-8 repair that turns arbitrary bytes into the scalar-value text the parser expects.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace support::url::detail {

// A set of bytes that percent-encoding writes as %XX. Bytes 0x80..0xFF are always in a set:
// they are the parts of UTF-8 sequences, and every set holds all code points above U+007E.
class EncodeSet {
 public:
  constexpr bool contains(unsigned char b) const { return ((bits_[b >> 6] >> (b & 63U)) & 1U) != 0; }

  constexpr EncodeSet with(std::string_view chars) const {
    EncodeSet s = *this;
    for (char c : chars) s.add(static_cast<unsigned char>(c));
    return s;
  }

  static constexpr EncodeSet c0_control() {
    EncodeSet s;
    for (unsigned b = 0; b <= 0x1F; ++b) s.add(static_cast<unsigned char>(b));
    for (unsigned b = 0x7F; b <= 0xFF; ++b) s.add(static_cast<unsigned char>(b));
    return s;
  }

 private:
  constexpr void add(unsigned char b) { bits_[b >> 6] |= std::uint64_t{1} << (b & 63U); }
  std::array<std::uint64_t, 4> bits_{};
};

inline constexpr EncodeSet kC0ControlSet = EncodeSet::c0_control();
inline constexpr EncodeSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr EncodeSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr EncodeSet kPathSet = kQuerySet.with("?^`{}");
inline constexpr EncodeSet kUserinfoSet = kPathSet.with("/:;=@[\\]|");

inline void append_encoded(std::string& out, char c, const EncodeSet& set) {
  const auto b = static_cast<unsigned char>(c);
  if (!set.contains(b)) {
    out.push_back(c);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char escaped[3] = {'%', kHex[b >> 4], kHex[b & 0xF]};
  out.append(escaped, 3);
}

inline void append_encoded(std::string& out, std::string_view in, const EncodeSet& set) {
  for (char c : in) append_encoded(out, c, set);
}

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char to_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return to_ascii_lower(c) - 'a' + 10;
}

// Percent-decoding: "%XX" with two hex digits becomes that byte, anything else stays as it is.
inline std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex_digit(in[i + 1]) && is_ascii_hex_digit(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// Length of the longest prefix of `in` that is well-formed UTF-8.
std::size_t valid_utf8_prefix(std::string_view in);

// `in` decoded as UTF-8 with replacement and encoded again: every ill-formed subsequence
// (the decoder's maximal subparts) becomes U+FFFD, well-formed text is returned unchanged.
std::string repair_utf8(std::string_view in);

}  // namespace support::url::detail
