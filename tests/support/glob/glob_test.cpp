/*
 * Checks the glob matcher against one table of ASCII patterns, then runs the C library's fnmatch
 * over the same table, so a wrong expectation shows up as a disagreement between the two. Further
 * tests cover input the table leaves out: multi-byte and invalid UTF-8 under two locales, and text
 * with NUL bytes, which fnmatch can't take because it reads C strings. The locale belongs to the
 * whole process, so the tests that depend on it set it themselves.
 */
#include "support/glob/glob.hpp"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

using support::glob::matches;

struct Case {
  const char* pattern;
  std::string text;
  bool match;
};

// Two tests loop over these rows, so a new row must hold for fnmatch as well: keep it ASCII and
// free of NUL bytes. Malformed patterns have fixed results too: an unclosed "[abc" is literal
// text, the reversed range "[z-a]" matches nothing, and a lone trailing backslash doesn't match
// itself.
const Case kAsciiCases[] = {
    // Whole-text, "*" crosses "/".
    {"https://*", "https://a/b", true},
    {"https://*", "https://", true},
    {"https://*", "http://a/b", false},
    {"https://*", "xhttps://a", false},
    {"mailto:*", "mailto:someone@example.com", true},
    {"mailto:*", "mailto", false},
    {"*", "", true},
    {"*", "/", true},
    {"a*b*c", "a/x/b/y/c", true},
    {"a*b*c", "abcb", false},
    {"*.example.com/*", "https://sub.example.com/path", true},
    // Case-sensitive.
    {"https://*", "HTTPS://x", false},
    {"Main", "main", false},
    // No wildcard: exact.
    {"main", "main", true},
    {"main", "main2", false},
    {"main", "mai", false},
    {"settings", "settings", true},
    {"", "", true},
    {"", "a", false},
    // "?" is exactly one character.
    {"?", "a", true},
    {"?", "", false},
    {"?", "ab", false},
    {"?", "/", true},
    {"a?c", "abc", true},
    // Classes.
    {"[a-c]", "b", true},
    {"[a-c]", "d", false},
    {"[a-c]", "B", false},
    {"[abc]x", "cx", true},
    {"[!a]", "b", true},
    {"[!a]", "a", false},
    {"[^a]", "a", false},
    {"[!a]", "", false},
    {"[]]", "]", true},
    {"[!]]", "]", false},
    {"[!]]", "a", true},
    {"[a-]", "-", true},
    {"[[:digit:]]", "7", true},
    {"[[:digit:]]", "x", false},
    {"[[:upper:][:digit:]]", "Q", true},
    {"[z-a]", "m", false},
    {"[abc", "[abc", true},
    {"[]", "[]", true},
    // Escapes.
    {"\\*", "*", true},
    {"\\*", "a", false},
    {"a\\?", "a?", true},
    {"a\\?", "ab", false},
    {"[\\]]", "]", true},
    {"a\\", "a\\", false},
    // Leading dots and slashes are ordinary characters.
    {"*", ".hidden", true},
    {"?hidden", ".hidden", true},
    {"*/x", "/x", true},
    {"/*", "/a/b", true},
    {"*b", "a/.b", true},
    // Backtracking.
    {"*a*a*a*a*a*b", std::string(64, 'a'), false},
    {"*ab", "aaab", true},
    {"a*a", "a", false},
};

TEST(Glob, MatchesTable) {
  for (const auto& c : kAsciiCases) {
    EXPECT_EQ(matches(c.pattern, c.text), c.match) << "pattern '" << c.pattern << "' text '" << c.text << "'";
  }
}

// For ASCII input the matcher agrees with fnmatch(3) without FNM_PATHNAME/FNM_PERIOD.
TEST(Glob, AgreesWithFnmatchOnAscii) {
  // Bracket ranges and classes in fnmatch depend on the locale, so it is pinned before the
  // comparison.
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  for (const auto& c : kAsciiCases) {
    EXPECT_EQ(fnmatch(c.pattern, c.text.c_str(), 0) == 0, c.match) << "pattern '" << c.pattern << "' text '" << c.text << "'";
  }
}

// Non-ASCII text is matched by code point, whatever the process locale (fnmatch(3) is not:
// under the C locale "?" does not match "é", under C.UTF-8 it does).
TEST(Glob, NonAsciiIsMatchedByCodePointInAnyLocale) {
  for (const char* locale : {"C", "C.UTF-8"}) {
    // A system may lack C.UTF-8; setlocale then returns null and changes nothing, so that round is
    // skipped.
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    EXPECT_TRUE(matches("?", "\xc3\xa9")) << locale;
    EXPECT_FALSE(matches("??", "\xc3\xa9")) << locale;
    EXPECT_TRUE(matches("[\xc3\xa9]", "\xc3\xa9")) << locale;
    EXPECT_TRUE(matches("caf?", "caf\xc3\xa9")) << locale;
    EXPECT_TRUE(matches("[\xce\xb1-\xcf\x89]", "\xce\xbb")) << locale;  // Greek alpha..omega
    EXPECT_FALSE(matches("[!\xc3\xa9]", "\xc3\xa9")) << locale;
    EXPECT_TRUE(matches("\xf0\x9f\x98\x80*", "\xf0\x9f\x98\x80 x")) << locale;
    // Invalid UTF-8: each stray byte is one character that matches only itself, "?" or "*".
    EXPECT_TRUE(matches("?", "\xff")) << locale;
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xc3 escape.
    EXPECT_TRUE(matches("a?b", "a\xc3" "b")) << locale;
    EXPECT_TRUE(matches("*", "\xc3\x28")) << locale;
    // 0x28 is "(" and can't continue a sequence, so c3 28 counts as two characters, one more than
    // "?" takes.
    EXPECT_FALSE(matches("?", "\xc3\x28")) << locale;
    EXPECT_FALSE(matches("\xc3", "\xc3\xa9")) << locale;
  }
  std::setlocale(LC_ALL, "C");
}

TEST(Glob, EmbeddedNulIsAnOrdinaryCharacter) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of 3. As a C string the text would end at the NUL, leaving
  // "a", and would match.
  EXPECT_FALSE(matches("a"sv, "a\0b"sv));
  EXPECT_TRUE(matches("a?b"sv, "a\0b"sv));
  EXPECT_FALSE(matches("a\0c"sv, "a\0b"sv));
  EXPECT_TRUE(matches("*"sv, "\0"sv));
}

}  // namespace
