#include "support/url/host.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/url/encode.hpp"
#include "support/utf8/utf8.hpp"

namespace support::url::detail {
namespace {

constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidIdn = "invalid international domain name";

constexpr bool is_forbidden_host_char(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_char(char c) {
  const auto b = static_cast<unsigned char>(c);
  return is_forbidden_host_char(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && to_ascii_lower(label[0]) == 'x' && to_ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void append_lower(std::string& out, std::string_view s) {
  for (char c : s) out.push_back(to_ascii_lower(c));
}

// ---- Domains -------------------------------------------------------------------------------

// The label separators of IDNA: U+002E and the three code points that map to it.
constexpr std::string_view kDotForms[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};

// Length of the separator at s[pos], 0 when there is none.
std::size_t separator_at(std::string_view s, std::size_t pos) {
  if (s[pos] == '.') return 1;
  for (std::string_view dot : kDotForms) {
    if (s.substr(pos, dot.size()) == dot) return dot.size();
  }
  return 0;
}

// The deviation characters are the only ones that transitional and non-transitional
// processing treat differently: U+00DF, U+03C2, U+200C, U+200D.
bool has_deviation_char(std::string_view s) {
  constexpr std::string_view kDeviations[] = {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D"};
  return std::any_of(std::begin(kDeviations), std::end(kDeviations),
                     [s](std::string_view d) { return s.find(d) != std::string_view::npos; });
}

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

int idn2_lookup(const std::string& label, int flags, std::string& out) {
  char* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                                reinterpret_cast<std::uint8_t**>(&raw), flags);
  const std::unique_ptr<char, Idn2Free> owned(raw);
  if (rc == IDN2_OK && owned) out.append(owned.get());
  return rc;
}

// UTS #46 mapping of a label that holds non-ASCII code points (non-transitional): its A-label
// (or the ASCII it maps to), appended to `out`.
Result<void> map_label(const std::string& text, std::string& out) {
  // libidn2 applies the IDNA2008 repertoire on top of UTS #46 in non-transitional mode, so it
  // rejects symbols that UTS #46 keeps valid (U+2603, emoji). Transitional processing does not
  // apply that repertoire and differs from non-transitional processing only for the deviation
  // characters, so a label without them gets a second try in that mode.
  int rc = idn2_lookup(text, IDN2_NONTRANSITIONAL, out);
  if (rc == IDN2_DISALLOWED && !has_deviation_char(text)) rc = idn2_lookup(text, IDN2_TRANSITIONAL, out);
  if (rc != IDN2_OK) return fail(std::string(kInvalidIdn));
  return {};
}

// ASCII that UTS #46 keeps as it is once STD3 rules are off ("~", "!", "_", …): libidn2 refuses
// it in a label that also holds non-ASCII code points (IDNA2008 allows letters, digits and
// hyphens there), in either mode.
constexpr bool is_ascii_symbol(char c) {
  return static_cast<unsigned char>(c) < 0x80 && !is_ascii_alphanumeric(c) && c != '-';
}

// RFC 3492 Punycode of UTF-8 text; nullopt when it is not well-formed or the counters would overflow.
std::optional<std::string> punycode(std::string_view text) {
  std::vector<std::uint32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = support::utf8::decode(text.substr(i), cp);
    if (n == 0) return std::nullopt;
    points.push_back(cp);
    i += n;
  }
  constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  const auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  const auto adapt = [](std::uint32_t delta, std::uint32_t points_so_far, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points_so_far;
    std::uint32_t k = 0;
    for (; delta > ((base - tmin) * tmax) / 2; k += base) delta /= base - tmin;
    return k + (base - tmin + 1) * delta / (delta + skew);
  };
  std::string out;
  for (std::uint32_t cp : points)
    if (cp < 0x80) out.push_back(static_cast<char>(cp));
  const auto basic = static_cast<std::uint32_t>(out.size());
  if (basic > 0) out.push_back('-');
  std::uint32_t n = 0x80, delta = 0, bias = 72, handled = basic;
  constexpr std::uint32_t max = UINT32_MAX;
  while (handled < points.size()) {
    std::uint32_t m = max;
    for (std::uint32_t cp : points)
      if (cp >= n && cp < m) m = cp;
    if (m - n > (max - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (std::uint32_t cp : points) {
      if (cp < n && ++delta == 0) return std::nullopt;
      if (cp != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = base;; k += base) {
        const std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
        if (q < t) break;
        out.push_back(digit(t + (q - t) % (base - t)));
        q = (q - t) / (base - t);
      }
      out.push_back(digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

// UTS #46 ToASCII of one label (non-transitional, no hyphen checks, no DNS length checks,
// STD3 rules off), appended to `out`.
Result<void> label_to_ascii(std::string_view label, std::string& out) {
  if (is_ascii(label) && !starts_with_xn(label)) {
    // ASCII is valid or maps to its lower case; hyphens and lengths are not checked.
    append_lower(out, label);
    return {};
  }
  if (label.find('\0') != std::string_view::npos) return fail("invalid domain character");
  if (std::none_of(label.begin(), label.end(), is_ascii_symbol)) return map_label(std::string(label), out);
  // The runs between the ASCII symbols are mapped one by one (normalisation cannot join a code
  // point to an ASCII symbol: none composes with one), and the label they make is encoded here.
  std::string unicode;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= label.size(); ++i) {
    if (i < label.size() && !is_ascii_symbol(label[i])) continue;
    const std::string_view run = label.substr(start, i - start);
    if (is_ascii(run)) {
      append_lower(unicode, run);
    } else {
      std::string mapped;
      SUPPORT_TRY(map_label(std::string(run), mapped));
      if (starts_with_xn(mapped)) {
        char* raw = nullptr;
        const int rc = idn2_to_unicode_8z8z(mapped.c_str(), &raw, 0);
        const std::unique_ptr<char, Idn2Free> decoded(raw);
        if (rc != IDN2_OK || !decoded) return fail(std::string(kInvalidIdn));
        mapped = decoded.get();
      }
      unicode += mapped;
    }
    if (i < label.size()) unicode.push_back(label[i]);
    start = i + 1;
  }
  if (is_ascii(unicode)) {
    out += unicode;
    return {};
  }
  const auto encoded = punycode(unicode);
  if (!encoded) return fail(std::string(kInvalidIdn));
  out += "xn--" + *encoded;
  return {};
}

// ---- IPv4 --------------------------------------------------------------------------------

constexpr std::uint64_t kIpv4Overflow = std::uint64_t{1} << 32;

// An IPv4 number: decimal, octal with a leading "0", hex with "0x"; empty digits after a
// prefix are 0. Values are saturated at 2^32, which every caller rejects anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = std::min(value * radix + digit, kIpv4Overflow);
  }
  return value;
}

// True when the last label (ignoring one trailing dot) is a number, which makes the host an
// IPv4 address or nothing.
bool ends_in_a_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    if (s.size() == 1) return false;
    s.remove_suffix(1);
  }
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

// The standard's "domain to ASCII" with beStrict false: UTS #46 ToASCII, non-transitional,
// hyphens and DNS lengths unchecked; then the empty-result and forbidden-character checks.
Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  result.reserve(domain.size());
  bool fast = is_ascii(domain);
  for (std::size_t start = 0; fast && start <= domain.size();) {
    const std::size_t dot = std::min(domain.find('.', start), domain.size());
    fast = !starts_with_xn(domain.substr(start, dot - start));
    start = dot + 1;
  }
  if (fast) {
    // Without A-labels, UTS #46 does nothing to ASCII but lower-case it.
    append_lower(result, domain);
  } else {
    std::size_t start = 0;
    std::size_t pos = 0;
    while (true) {
      const std::size_t sep = pos == domain.size() ? 0 : separator_at(domain, pos);
      if (pos < domain.size() && sep == 0) {
        ++pos;
        continue;
      }
      SUPPORT_TRY(label_to_ascii(domain.substr(start, pos - start), result));
      if (pos == domain.size()) break;
      result.push_back('.');
      pos += sep;
      start = pos;
    }
  }
  if (result.empty()) return fail(std::string(kInvalidIdn));
  if (std::any_of(result.begin(), result.end(), is_forbidden_domain_char)) return fail("invalid domain character");
  return result;
}

Result<std::uint32_t> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = std::min(input.find('.', start), input.size());
    if (count == numbers.size()) return fail(std::string(kInvalidIpv4));
    const auto n = parse_ipv4_number(input.substr(start, dot - start));
    if (!n) return fail(std::string(kInvalidIpv4));
    numbers[count++] = *n;
    if (dot == input.size()) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return fail(std::string(kInvalidIpv4));
  }
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return fail(std::string(kInvalidIpv4));
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto eof = [&] { return p >= input.size(); };
  const auto failure = [] { return fail(std::string(kInvalidIpv6)); };

  if (at(0) == ':') {
    if (at(1) != ':') return failure();
    p += 2;
    compress = ++piece;
  }
  while (!eof()) {
    if (piece == 8) return failure();
    if (input[p] == ':') {
      if (compress) return failure();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && is_ascii_hex_digit(input[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
      ++p;
      ++length;
    }
    if (!eof() && input[p] == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return failure();
      p -= length;
      if (piece > 6) return failure();
      int numbers_seen = 0;
      while (!eof()) {
        if (numbers_seen > 0) {
          if (input[p] != '.' || numbers_seen >= 4) return failure();
          ++p;
        }
        if (eof() || !is_ascii_digit(input[p])) return failure();
        int ipv4_piece = -1;
        while (!eof() && is_ascii_digit(input[p])) {
          const int number = input[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return failure();
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return failure();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return failure();
      break;
    }
    if (!eof() && input[p] == ':') {
      ++p;
      if (eof()) return failure();
    } else if (!eof()) {
      return failure();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return failure();
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  out.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t compress = address.size();
  std::size_t best = 1;
  for (std::size_t i = 0; i < address.size();) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < address.size() && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    const unsigned v = address[i];
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (v >> shift) & 0xF;
      if (nibble == 0 && leading && shift != 0) continue;
      leading = false;
      out.push_back(kHex[nibble]);
    }
    if (i != address.size() - 1) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail(std::string(kInvalidIpv6));
    SUPPORT_TRY_ASSIGN(auto address, parse_ipv6(input.substr(1, input.size() - 2)));
    return serialize_ipv6(address);
  }
  if (is_opaque) {
    if (std::any_of(input.begin(), input.end(), is_forbidden_host_char)) return fail("invalid host character");
    std::string out;
    out.reserve(input.size());
    append_encoded(out, input, kC0ControlSet);
    return out;
  }
  const std::string decoded = percent_decode(input);
  const std::size_t valid = valid_utf8_prefix(decoded);
  auto ascii = valid == decoded.size() ? domain_to_ascii(decoded) : domain_to_ascii(repair_utf8(decoded));
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) {
    SUPPORT_TRY_ASSIGN(const auto address, parse_ipv4(*ascii));
    return serialize_ipv4(address);
  }
  return ascii;
}

}  // namespace support::url::detail
