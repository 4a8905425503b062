// Runs every case of web-platform-tests' urltestdata.json against the parser.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "support/url/url.hpp"
#include "tests/support/url/wpt_url_data.hpp"

namespace {

using support::url::Url;
using velvix::testdata::WptUrlCase;

// Cases not run, by index in the file, each with its reason. Keep empty.
const std::map<std::size_t, std::string> kSkipped = {};

// Bases for the failure cases with "relativeTo". Such an input parses against some base with a
// hierarchical path (which one depends on the input: "https:@/x" needs an https base), against
// all of them when it is "any-base", and against one with an opaque path only then.
constexpr std::string_view kHierarchicalBases[] = {"http://example.org/foo/bar", "https://example.org/foo/bar",
                                                   "file:///C:/dir/file", "sc://host/dir/file"};
constexpr std::string_view kOpaqueBases[] = {"about:blank", "sc:opaque?q#f"};

std::string printable(std::string_view s) {
  std::ostringstream out;
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) {
      out << "\\x" << std::hex << static_cast<int>(b) << std::dec;
    } else {
      out << ch;
    }
  }
  return out.str();
}

std::string describe(const WptUrlCase& c) {
  return "case #" + std::to_string(c.index) + " input \"" + printable(c.input) + "\" base " +
         (c.base ? "\"" + printable(*c.base) + "\"" : std::string("null"));
}

support::Result<Url> parse_case(const WptUrlCase& c) {
  if (!c.base) return support::url::parse(c.input);
  const auto base = support::url::parse(*c.base);
  EXPECT_TRUE(base.has_value()) << describe(c) << ": the base does not parse";
  if (!base) return base;
  return support::url::parse(c.input, &*base);
}

void check_success(const WptUrlCase& c) {
  const auto url = parse_case(c);
  ASSERT_TRUE(url.has_value()) << describe(c) << ": " << url.error().text;
  EXPECT_EQ(url->href(), c.href) << describe(c);
  if (c.origin) {
    EXPECT_EQ(url->origin(), *c.origin) << describe(c);
  }
  EXPECT_EQ(url->protocol(), c.protocol) << describe(c);
  EXPECT_EQ(url->username(), c.username) << describe(c);
  EXPECT_EQ(url->password(), c.password) << describe(c);
  EXPECT_EQ(url->host(), c.host) << describe(c);
  EXPECT_EQ(url->hostname(), c.hostname) << describe(c);
  EXPECT_EQ(url->port(), c.port) << describe(c);
  EXPECT_EQ(url->pathname(), c.pathname) << describe(c);
  EXPECT_EQ(url->search(), c.search) << describe(c);
  EXPECT_EQ(url->hash(), c.hash) << describe(c);
}

void check_failure(const WptUrlCase& c) {
  const auto url = parse_case(c);
  EXPECT_FALSE(url.has_value()) << describe(c) << ": parsed as " << (url ? printable(url->href()) : "");
  if (url) return;
  EXPECT_FALSE(url.error().text.empty()) << describe(c);
  if (!c.base) {
    // Unusable as a base, it fails any parse that uses it.
    EXPECT_FALSE(support::url::parse("about:blank", c.input).has_value()) << describe(c) << " as a base";
  }
  if (c.relative_to.empty()) return;
  ASSERT_TRUE(c.relative_to == "non-opaque-path-base" || c.relative_to == "any-base") << describe(c);
  const bool any_base = c.relative_to == "any-base";
  bool parsed_against_some = false;
  for (std::string_view base : kHierarchicalBases) {
    const bool parsed = support::url::parse(c.input, base).has_value();
    parsed_against_some = parsed_against_some || parsed;
    if (any_base) {
      EXPECT_TRUE(parsed) << describe(c) << " against " << base;
    }
  }
  EXPECT_TRUE(parsed_against_some) << describe(c) << " against a hierarchical base";
  for (std::string_view base : kOpaqueBases) {
    EXPECT_EQ(support::url::parse(c.input, base).has_value(), any_base) << describe(c) << " against " << base;
  }
}

TEST(UrlWpt, EveryCaseOfUrlTestData) {
  const std::string path = velvix::testdata::url_test_data_path();
  const auto cases = velvix::testdata::load_url_test_data(path);
  ASSERT_TRUE(cases.has_value()) << cases.error().text;
  ASSERT_FALSE(cases->empty()) << path;
  for (const WptUrlCase& c : *cases) {
    if (kSkipped.contains(c.index)) continue;
    SCOPED_TRACE(describe(c));
    if (c.failure) {
      check_failure(c);
    } else {
      check_success(c);
    }
  }
}

TEST(UrlWpt, LoneSurrogatesBecomeReplacementCharacters) {
  using velvix::testdata::replace_lone_surrogates;
  EXPECT_EQ(replace_lone_surrogates(R"(["a\uD800b"])"), R"(["a\uFFFDb"])");
  EXPECT_EQ(replace_lone_surrogates(R"(["\uDC00\uD83D"])"), R"(["\uFFFD\uFFFD"])");
  EXPECT_EQ(replace_lone_surrogates(R"(["\uD83D\uDCA9"])"), R"(["\uD83D\uDCA9"])");  // a pair stays
  EXPECT_EQ(replace_lone_surrogates(R"(["\\uD800"])"), R"(["\\uD800"])");            // not an escape
  const auto parsed = nlohmann::json::parse(replace_lone_surrogates(R"(["x\uDFFFy"])"));
  EXPECT_EQ(parsed[0].get<std::string>(), "x\xEF\xBF\xBDy");
}

}  // namespace
