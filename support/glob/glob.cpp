/*
 * Matches a whole text against a glob pattern. Both strings are first decoded into code units, so
 * that a malformed byte still counts as one character. The pattern then becomes a flat token list,
 * with its bracket classes kept beside it and reached by index, and a single loop walks tokens and
 * text together. A pattern that ends in a lone backslash ends the call before the text is even
 * decoded. All working state is local to one call, so concurrent calls share only constant data.
 */
#include "support/glob/glob.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace support::glob {
namespace {

// Code units: Unicode code points, or 0x110000 + byte for a byte outside valid UTF-8.
using Unit = std::uint32_t;
// The first value past U+10FFFF, so a raw byte can never equal a decoded character: byte 0xff
// becomes 0x1100ff.
constexpr Unit kRawByte = 0x110000;

// Decodes one unit at s[pos] and advances pos. Rejects overlong forms, surrogates and values
// past U+10FFFF, so every text has exactly one decoding.
Unit next_unit(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  std::size_t len = 0;
  Unit cp = 0;
  Unit min = 0;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  } else if (b0 >= 0xc2 && b0 <= 0xdf) {
    // Lead bytes 0xc0 and 0xc1 are left out because they could only start overlong forms; they
    // keep len 0 and become raw bytes.
    len = 2, cp = b0 & 0x1fu, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3, cp = b0 & 0x0fu, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  }
  // A stray continuation byte, or a sequence cut short by the end of the text, uses up one byte
  // only, so decoding resumes at the very next byte.
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return kRawByte + b0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xc0) != 0x80) {
      ++pos;
      return kRawByte + b0;
    }
    cp = (cp << 6) | (b & 0x3fu);
  }
  // Bytes e0 80 80 give cp 0, below the minimum 0x800: the lead becomes a raw unit, and the two
  // bytes after it follow as raw units on later calls.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    ++pos;
    return kRawByte + b0;
  }
  pos += len;
  return cp;
}

std::vector<Unit> decode(std::string_view s) {
  std::vector<Unit> out;
  // Each unit uses up at least one byte, so the output never outgrows this capacity.
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) out.push_back(next_unit(s, pos));
  return out;
}

enum class Named { alnum, alpha, blank, cntrl, digit, graph, lower, print, punct, space, upper, xdigit };

std::optional<Named> named_class(std::string_view name) {
  static constexpr std::pair<std::string_view, Named> table[] = {
      {"alnum", Named::alnum}, {"alpha", Named::alpha}, {"blank", Named::blank}, {"cntrl", Named::cntrl},
      {"digit", Named::digit}, {"graph", Named::graph}, {"lower", Named::lower}, {"print", Named::print},
      {"punct", Named::punct}, {"space", Named::space}, {"upper", Named::upper}, {"xdigit", Named::xdigit}};
  for (const auto& [n, c] : table) {
    if (n == name) return c;
  }
  return std::nullopt;
}

bool in_named(Named c, Unit u) {
  // Raw bytes and non-ASCII characters belong to no named class, so "[![:alpha:]]" accepts them.
  if (u >= 0x80) return false;
  const bool upper = u >= 'A' && u <= 'Z';
  const bool lower = u >= 'a' && u <= 'z';
  const bool digit = u >= '0' && u <= '9';
  const bool graph = u > 0x20 && u < 0x7f;
  switch (c) {
    case Named::alnum: return upper || lower || digit;
    case Named::alpha: return upper || lower;
    case Named::blank: return u == ' ' || u == '\t';
    case Named::cntrl: return u < 0x20 || u == 0x7f;
    case Named::digit: return digit;
    case Named::graph: return graph;
    case Named::lower: return lower;
    case Named::print: return graph || u == ' ';
    case Named::punct: return graph && !upper && !lower && !digit;
    case Named::space: return u == ' ' || (u >= '\t' && u <= '\r');
    case Named::upper: return upper;
    case Named::xdigit: return digit || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
  }
  return false;
}

struct Class {
  bool negated = false;
  bool invalid = false;  // unknown class name: matches nothing
  std::vector<std::pair<Unit, Unit>> ranges;
  std::vector<Named> named;

  bool contains(Unit u) const {
    // Tested before negation; otherwise a negated class with an unknown name would match nearly
    // everything.
    if (invalid) return false;
    bool hit = false;
    for (const auto& [lo, hi] : ranges) hit = hit || (u >= lo && u <= hi);
    for (const Named n : named) hit = hit || in_named(n, u);
    return hit != negated;
  }
};

struct Token {
  enum Kind { literal, any, star, set } kind;
  Unit unit = 0;
  // An index and not a pointer, because the class vector may reallocate while the pattern is still
  // being compiled.
  std::size_t class_index = 0;
};

struct Compiled {
  std::vector<Token> tokens;
  std::vector<Class> classes;
  bool invalid = false;
};

// Parses a bracket expression starting just after '['. Returns the class and the index just past
// its ']', or nullopt when there is no closing ']' (the '[' is then literal).
std::optional<std::pair<Class, std::size_t>> parse_class(const std::vector<Unit>& p, std::size_t i) {
  Class c;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    c.negated = true;
    ++i;
  }
  bool first = true;
  while (i < p.size()) {
    if (p[i] == ']' && !first) return std::pair{std::move(c), i + 1};
    first = false;
    // POSIX class "[:name:]".
    if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      std::size_t j = i + 2;
      std::string name;
      while (j + 1 < p.size() && !(p[j] == ':' && p[j + 1] == ']')) {
        // A unit outside ASCII becomes \x01, which occurs in no class name. A plain cast could cut
        // U+0161 down to 'a' and turn an unknown name into a known one.
        name += p[j] < 0x80 ? static_cast<char>(p[j]) : '\x01';
        ++j;
      }
      // True only when ":]" was found. Otherwise the '[' is an ordinary member and is handled
      // below.
      if (j + 1 < p.size()) {
        if (auto n = named_class(name)) {
          c.named.push_back(*n);
        } else {
          c.invalid = true;
        }
        i = j + 2;
        continue;
      }
    }
    Unit lo = p[i];
    if (lo == '\\') {
      if (++i >= p.size()) return std::nullopt;
      lo = p[i];
    }
    ++i;
    Unit hi = lo;
    // A '-' makes a range only when something other than ']' follows it, so "[a-]" holds 'a' and
    // '-'. An escaped upper bound such as "\]" is allowed.
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      std::size_t j = i + 1;
      if (p[j] == '\\') {
        if (++j >= p.size()) return std::nullopt;
      }
      hi = p[j];
      i = j + 1;
    }
    c.ranges.emplace_back(lo, hi);  // a reversed range matches nothing
  }
  return std::nullopt;
}

Compiled compile(const std::vector<Unit>& p) {
  Compiled out;
  for (std::size_t i = 0; i < p.size();) {
    const Unit u = p[i];
    if (u == '*') {
      // Adjacent stars match the same texts as one, so a run of them is kept as a single token.
      if (out.tokens.empty() || out.tokens.back().kind != Token::star) out.tokens.push_back({Token::star});
      ++i;
    } else if (u == '?') {
      out.tokens.push_back({Token::any});
      ++i;
    } else if (u == '\\') {
      if (i + 1 >= p.size()) {
        out.invalid = true;
        return out;
      }
      out.tokens.push_back({Token::literal, p[i + 1]});
      i += 2;
    } else if (u == '[') {
      if (auto parsed = parse_class(p, i + 1)) {
        out.classes.push_back(std::move(parsed->first));
        out.tokens.push_back({Token::set, 0, out.classes.size() - 1});
        i = parsed->second;
      } else {
        // Only the '[' turns literal; what follows is compiled afresh, so "[*" is a literal '['
        // and then a star.
        out.tokens.push_back({Token::literal, '['});
        ++i;
      }
    } else {
      out.tokens.push_back({Token::literal, u});
      ++i;
    }
  }
  return out;
}

bool token_matches(const Compiled& c, const Token& t, Unit u) {
  switch (t.kind) {
    case Token::literal: return t.unit == u;
    case Token::any: return true;
    case Token::set: return c.classes[t.class_index].contains(u);
    case Token::star: return false;
  }
  return false;
}

}  // namespace

bool matches(std::string_view pattern, std::string_view text) {
  const Compiled c = compile(decode(pattern));
  if (c.invalid) return false;
  const std::vector<Unit> t = decode(text);

  // Greedy matching with backtracking to the last star only: linear in practice, never exponential.
  std::size_t ti = 0, pi = 0;
  std::optional<std::size_t> star_p;
  std::size_t star_t = 0;
  while (ti < t.size()) {
    if (pi < c.tokens.size() && c.tokens[pi].kind == Token::star) {
      // The star takes nothing at first. star_p keeps the token after it, star_t the text position
      // where its run ends.
      star_p = ++pi;
      star_t = ti;
    } else if (pi < c.tokens.size() && token_matches(c, c.tokens[pi], t[ti])) {
      ++pi;
      ++ti;
    } else if (star_p) {
      // Gives the last star one more unit and retries the tokens after it. With "*ab" on "aab",
      // 'b' fails at position 1, so the star takes the first 'a' and "ab" matches from there.
      // Earlier stars need no retry, since the last one can absorb whatever they would have taken.
      pi = *star_p;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (pi < c.tokens.size() && c.tokens[pi].kind == Token::star) ++pi;
  return pi == c.tokens.size();
}

}  // namespace support::glob
