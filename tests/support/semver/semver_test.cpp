#include "support/semver/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using support::semver::parse;
using support::semver::to_string;
using support::semver::Version;

Version v(const std::string& text) {
  auto r = parse(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().text);
  return r.value_or(Version{});
}

// Every adjacent pair must be strictly ascending, and the order must be consistent across the chain.
void expect_ascending(const std::vector<std::string>& chain) {
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      const auto a = v(chain[i]);
      const auto b = v(chain[j]);
      EXPECT_EQ(a <=> b, i <=> j) << chain[i] << " vs " << chain[j];
      EXPECT_EQ(a == b, i == j) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(Semver, ParsesParts) {
  const auto version = v("1.20.300-rc.1.x-y+build.007.Z");
  EXPECT_EQ(version.major, 1u);
  EXPECT_EQ(version.minor, 20u);
  EXPECT_EQ(version.patch, 300u);
  EXPECT_EQ(version.pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(version.build, (std::vector<std::string>{"build", "007", "Z"}));
  EXPECT_TRUE(version.is_pre_release());

  const auto big = v("18446744073709551615.0.0");
  EXPECT_EQ(big.major, 18446744073709551615u);
  EXPECT_FALSE(v("0.1.6").is_pre_release());
}

TEST(Semver, CanonicalTextRoundTrips) {
  for (const char* text : {"0.0.0", "0.1.6", "1.0.0-alpha", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
                           "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0+21AF26D3----117B344092BD",
                           "1.0.0--", "1.0.0-a+b-c.0001"}) {
    EXPECT_EQ(to_string(v(text)), text);
  }
}

TEST(Semver, PrecedenceChainFromSemverOrg) {
  expect_ascending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                    "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"});
}

TEST(Semver, CoreNumbersCompareNumerically) {
  expect_ascending({"0.1.6", "0.1.7-beta.1", "0.1.7", "0.1.10", "0.2.0", "0.10.0", "1.0.0", "2.0.0", "10.0.0"});
}

TEST(Semver, BuildMetadataTakesPartInTheOrder) {
  expect_ascending({"0.1.6", "0.1.6+1", "0.1.6+2", "0.1.6+a", "0.1.6+build.2"});
  expect_ascending({"0.1.6+1", "0.1.6+1.0", "0.1.6+1.a"});
  // Numeric build identifiers compare numerically, not as text.
  expect_ascending({"0.1.6+9", "0.1.6+10", "0.1.6+99999999999999999999999"});
  // Same value with different leading zeros: ordered, but never equal.
  expect_ascending({"0.1.6+01", "0.1.6+1"});
  // Build metadata ranks below the pre-release: a pre-release stays below the release whatever its build.
  EXPECT_LT(v("0.1.7-beta+zzz"), v("0.1.7"));
  EXPECT_LT(v("0.1.7-beta.1+9"), v("0.1.7-beta.2+1"));
  EXPECT_NE(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_EQ(v("1.0.0+a.1"), v("1.0.0+a.1"));
}

TEST(Semver, LongNumericPreReleaseIdentifiersCompareByValue) {
  expect_ascending({"1.0.0-9", "1.0.0-18446744073709551616", "1.0.0-99999999999999999999999", "1.0.0-a"});
}

TEST(Semver, RejectsInvalidInputWithItsReason) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"", "empty string, expected a semantic version"},
      {"v1.0.0", "unexpected character 'v' in major version"},
      {" 1.0.0", "unexpected character ' ' in major version"},
      {"1", "unexpected end of input while parsing minor version"},
      {"1.0", "unexpected end of input while parsing patch version"},
      {"1.0.", "unexpected end of input while parsing patch version"},
      {"1.x.0", "unexpected character 'x' in minor version"},
      {"1..0", "unexpected character '.' in minor version"},
      {"1.0.0.0", "unexpected character '.' after patch version"},
      {"1.0.0 ", "unexpected character ' ' after patch version"},
      {"01.0.0", "leading zero in major version"},
      {"1.00.0", "leading zero in minor version"},
      {"1.0.01", "leading zero in patch version"},
      {"18446744073709551616.0.0", "major version is too large"},
      {"1.0.99999999999999999999", "patch version is too large"},
      {"1.0.0-", "unexpected end of input while parsing pre-release version"},
      {"1.0.0-a..b", "empty identifier in pre-release version"},
      {"1.0.0-a.", "empty identifier in pre-release version"},
      {"1.0.0-+b", "empty identifier in pre-release version"},
      {"1.0.0-01", "leading zero in pre-release version"},
      {"1.0.0-a.00", "leading zero in pre-release version"},
      {"1.0.0-a_b", "unexpected character '_' in pre-release version"},
      {"1.0.0-\xc3\xa9", "unexpected character '\\xc3' in pre-release version"},
      {"1.0.0+", "unexpected end of input while parsing build metadata"},
      {"1.0.0+a..b", "empty identifier in build metadata"},
      {"1.0.0+a.", "empty identifier in build metadata"},
      {"1.0.0+a+b", "unexpected character '+' in build metadata"},
      {"1.0.0+a b", "unexpected character ' ' in build metadata"},
      {"1.0.0-a\n", "unexpected character '\\x0a' in pre-release version"},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().text, c.error) << c.input;
  }
}

TEST(Semver, AcceptsEdgeCasesOfTheGrammar) {
  // Leading zeros are fine in build metadata and in alphanumeric pre-release identifiers.
  for (const char* text : {"0.0.0-0", "1.0.0-0a", "1.0.0-00a", "1.0.0+00", "1.0.0+-", "1.0.0-a-.b--"}) {
    EXPECT_TRUE(parse(text).has_value()) << text;
  }
}

}  // namespace
