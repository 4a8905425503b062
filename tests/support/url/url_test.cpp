// What the program relies on beyond urltestdata.json: error texts, origins and ports, the raw
// record accessors, UTF-8 repair of the input, and IDNA cases that libidn2 alone gets wrong.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/url/url.hpp"

namespace {

using support::url::parse;
using support::url::Url;

Url parse_ok(std::string_view input) {
  auto url = parse(input);
  EXPECT_TRUE(url.has_value()) << input << ": " << (url ? "" : url.error().text);
  return url.value_or(Url{});
}

struct ErrorCase {
  std::string_view input;
  std::optional<std::string_view> base;
  std::string_view error;
};

TEST(UrlErrors, FailuresCarryTheirShortText) {
  const ErrorCase cases[] = {
      {"/path", std::nullopt, "relative URL without a base"},
      {"", std::nullopt, "relative URL without a base"},
      {"x", "about:blank", "relative URL with a cannot-be-a-base base"},
      {"?q", "mailto:someone@example.com", "relative URL with a cannot-be-a-base base"},
      {"http://", std::nullopt, "empty host"},
      {"http://user@/x", std::nullopt, "empty host"},
      {"https://:8080/", std::nullopt, "empty host"},
      {"http://example.com:65536/", std::nullopt, "invalid port number"},
      {"http://example.com:8o/", std::nullopt, "invalid port number"},
      {"http://256.0.0.1/", std::nullopt, "invalid IPv4 address"},
      {"http://1.2.3.4.5/", std::nullopt, "invalid IPv4 address"},
      {"http://0x100000000/", std::nullopt, "invalid IPv4 address"},
      {"http://[::1/", std::nullopt, "invalid IPv6 address"},
      {"http://[1::2::3]/", std::nullopt, "invalid IPv6 address"},
      {"sc://[::g]/", std::nullopt, "invalid IPv6 address"},
      {"https://xn--/", std::nullopt, "invalid international domain name"},
      {"https://\xEF\xBF\xBD/", std::nullopt, "invalid international domain name"},
      {"https://\xC2\xAD/", std::nullopt, "invalid international domain name"},  // maps to nothing
      {"https://a\xE2\x80\x8D" "b/", std::nullopt, "invalid international domain name"},  // stray ZWJ
      {"http://exa<mple.com/", std::nullopt, "invalid domain character"},
      {"http://ho%25st/", std::nullopt, "invalid domain character"},
      {"http://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com/", std::nullopt, "invalid domain character"},  // fullwidth %41
      {"sc://a b/", std::nullopt, "invalid host character"},
  };
  for (const ErrorCase& c : cases) {
    const auto url = c.base ? parse(c.input, *c.base) : parse(c.input);
    ASSERT_FALSE(url.has_value()) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error().text, c.error) << c.input;
  }
}

TEST(UrlErrors, ABaseThatFailsFailsTheCallWithItsError) {
  const auto url = parse("/api/go/dashboard", "/not-absolute");
  ASSERT_FALSE(url.has_value());
  EXPECT_EQ(url.error().text, "relative URL without a base");

  const auto port = parse("dashboard", "https://example.com:99999/");
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().text, "invalid port number");
}

struct OriginCase {
  std::string_view input;
  std::string_view origin;
  std::optional<std::uint16_t> port_number;
  std::optional<std::uint16_t> port_or_default;
};

TEST(UrlOrigin, TupleOriginsLeaveOutDefaultPorts) {
  const OriginCase cases[] = {
      {"http://example.com/", "http://example.com", std::nullopt, 80},
      {"http://example.com:80/", "http://example.com", std::nullopt, 80},
      {"http://example.com:0080/", "http://example.com", std::nullopt, 80},
      {"http://example.com:8080/", "http://example.com:8080", 8080, 8080},
      {"http://example.com:443/", "http://example.com:443", 443, 443},
      {"https://example.com/", "https://example.com", std::nullopt, 443},
      {"https://example.com:443/x", "https://example.com", std::nullopt, 443},
      {"https://example.com:80/", "https://example.com:80", 80, 80},
      {"https://example.com:0/", "https://example.com:0", 0, 0},
      {"HTTPS://EXAMPLE.com:8443/A?B#C", "https://example.com:8443", 8443, 8443},
      {"ws://example.com:80/", "ws://example.com", std::nullopt, 80},
      {"wss://example.com:443/", "wss://example.com", std::nullopt, 443},
      {"ftp://example.com:21/", "ftp://example.com", std::nullopt, 21},
      {"http://[::1]:3000/", "http://[::1]:3000", 3000, 3000},
      {"http://127.1:3000/", "http://127.0.0.1:3000", 3000, 3000},
      {"http://b\xC3\xBC" "cher.example/", "http://xn--bcher-kva.example", std::nullopt, 80},
  };
  for (const OriginCase& c : cases) {
    const Url url = parse_ok(c.input);
    EXPECT_EQ(url.origin(), c.origin) << c.input;
    EXPECT_EQ(url.port_number(), c.port_number) << c.input;
    EXPECT_EQ(url.port_or_default(), c.port_or_default) << c.input;
  }
}

TEST(UrlOrigin, UserinfoIsNotPartOfTheOrigin) {
  const Url url = parse_ok("https://user:p%40ss@example.com:8443/p?q#f");
  EXPECT_EQ(url.origin(), "https://example.com:8443");
  EXPECT_EQ(url.username(), "user");
  EXPECT_EQ(url.password(), "p%40ss");
  EXPECT_EQ(url.host(), "example.com:8443");
  EXPECT_EQ(url.href(), "https://user:p%40ss@example.com:8443/p?q#f");

  const Url no_password = parse_ok("http://a b@example.com/");
  EXPECT_EQ(no_password.username(), "a%20b");
  EXPECT_EQ(no_password.password(), "");
  EXPECT_EQ(no_password.origin(), "http://example.com");
  EXPECT_EQ(no_password.href(), "http://a%20b@example.com/");
}

TEST(UrlOrigin, OtherSchemesHaveTheOpaqueOrigin) {
  for (std::string_view input : {"file:///C:/Windows/x.txt", "file://server/share/x", "file:///etc/hosts",
                                 "data:text/plain,hi", "about:blank", "javascript:alert(1)",
                                 "sc://example.com:80/", "mailto:someone@example.com"}) {
    EXPECT_EQ(parse_ok(input).origin(), "null") << input;
  }
}

TEST(UrlOrigin, BlobTakesTheOriginOfTheHttpUrlItWraps) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"blob:https://example.com:443/0bd1cd34-96d2-4b56-9a1b-9a0f1e2b3c4d", "https://example.com"},
      {"blob:http://localhost:3000/x", "http://localhost:3000"},
      {"blob:ftp://example.com/x", "null"},
      {"blob:file:///x", "null"},
      {"blob:0bd1cd34-96d2-4b56-9a1b-9a0f1e2b3c4d", "null"},
      {"blob:blob:https://example.com/", "null"},
      {"blob:", "null"},
  };
  for (const auto& [input, origin] : cases) EXPECT_EQ(parse_ok(input).origin(), origin) << input;
}

TEST(UrlRecord, AccessorsReflectTheParsedRecord) {
  const Url https = parse_ok("https://example.com");
  EXPECT_EQ(https.scheme(), "https");
  EXPECT_TRUE(https.has_host());
  EXPECT_TRUE(https.is_special());
  EXPECT_FALSE(https.has_opaque_path());
  EXPECT_EQ(https.pathname(), "/");

  const Url mailto = parse_ok("mailto:someone@example.com");
  EXPECT_EQ(mailto.scheme(), "mailto");
  EXPECT_FALSE(mailto.has_host());
  EXPECT_FALSE(mailto.is_special());
  EXPECT_TRUE(mailto.has_opaque_path());
  EXPECT_EQ(mailto.port_or_default(), std::nullopt);

  const Url rooted = parse_ok("sc:/a/b");
  EXPECT_FALSE(rooted.has_host());
  EXPECT_FALSE(rooted.has_opaque_path());

  const Url empty_host = parse_ok("file:///x");
  EXPECT_TRUE(empty_host.has_host());
  EXPECT_EQ(empty_host.hostname(), "");
}

TEST(UrlRecord, EqualityComparesSerialisations) {
  EXPECT_EQ(parse_ok("HTTP://Example.COM:80"), parse_ok("http://example.com/"));
  EXPECT_EQ(parse_ok("https://example.com/a/./b/../c"), parse_ok("https://example.com/a/c"));
  EXPECT_NE(parse_ok("https://example.com/#"), parse_ok("https://example.com/"));
  EXPECT_NE(parse_ok("https://example.com:8443/"), parse_ok("https://example.com/"));
}

TEST(UrlResolution, AppRelativePathsReplaceTheWholeBasePath) {
  const auto base = parse("https://app.example.com/workspace/");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(parse("/api/go/dashboard", &*base)->href(), "https://app.example.com/api/go/dashboard");
  EXPECT_EQ(parse("api/go/inbox", &*base)->href(), "https://app.example.com/workspace/api/go/inbox");
  EXPECT_EQ(parse("//other.example/x", &*base)->href(), "https://other.example/x");
  EXPECT_EQ(parse("https://app.example.com//api/go/x", "https://ignored.example/")->pathname(), "//api/go/x");
}

// The input is decoded as UTF-8 with replacement before anything else, so ill-formed bytes turn
// into U+FFFD (percent-encoded in the output), one for each maximal ill-formed subpart.
TEST(UrlInput, IllFormedUtf8BecomesReplacementCharacters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://x/\xC3\xA9", "https://x/%C3%A9"},
      {"https://x/\xFF", "https://x/%EF%BF%BD"},
      {"https://x/\xC3", "https://x/%EF%BF%BD"},
      {"https://x/\xE2\x82", "https://x/%EF%BF%BD"},
      {"https://x/\xE0\x80", "https://x/%EF%BF%BD%EF%BF%BD"},
      {"https://x/?\xED\xA0\x80", "https://x/?%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // an encoded surrogate
      {"https://x/#\xF4\x90\x80\x80", "https://x/#%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      // Decoding comes before tabs are removed: the tab splits the sequence.
      {"https://x/\xC3\t\xA9", "https://x/%EF%BF%BD%EF%BF%BD"},
      {"sc:\xC3(", "sc:%EF%BF%BD("},
  };
  for (const auto& [input, href] : cases) EXPECT_EQ(parse_ok(input).href(), href);

  const auto host = parse("https://%C3/");  // percent-decoded host bytes are repaired too
  ASSERT_FALSE(host.has_value());
  EXPECT_EQ(host.error().text, "invalid international domain name");
}

TEST(UrlInput, EmbeddedNulIsPartOfTheInput) {
  const std::string input("https://x/a\0b?c\0#\0d\0", 20);  // the last one is trimmed as a C0 control
  EXPECT_EQ(parse_ok(input).href(), "https://x/a%00b?c%00#%00d");
  EXPECT_FALSE(parse(std::string_view("https://a\0b/", 12)).has_value());
}

// Domain to ASCII is UTS #46 non-transitional processing without the IDNA2008 repertoire
// restriction that libidn2 applies, without hyphen checks and without DNS length checks.
TEST(UrlIdna, DomainsFollowUts46) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://\xE2\x98\x83.net/", "xn--n3h.net"},                 // U+2603, valid in UTS #46 only
      {"https://\xF0\x9F\x98\x80.example/", "xn--e28h.example"},    // emoji
      {"https://A\xE2\x98\x83.net/", "xn--a-1xp.net"},
      {"https://XN--N3H.net/", "xn--n3h.net"},
      {"https://m\xC3\xBCnchen.de/", "xn--mnchen-3ya.de"},
      {"https://M\xC3\x9CNCHEN.DE/", "xn--mnchen-3ya.de"},
      {"https://xn--Mnchen-3ya.de/", "xn--mnchen-3ya.de"},
      {"https://fa\xC3\x9F.de/", "xn--fa-hia.de"},                   // not "fass": non-transitional
      {"https://xn--zca.de/", "xn--zca.de"},
      {"https://www.example\xE3\x80\x82" "com/", "www.example.com"},  // ideographic full stop
      {"https://www.example\xEF\xBC\x8E" "com/", "www.example.com"},
      {"https://\xC3\xA9./", "xn--9ca."},
      {"https://a..b/", "a..b"},
      {"https://-a-.b/", "-a-.b"},
      {"https://ab--c.example/", "ab--c.example"},
      {"https://\xC3\xA9..b/", "xn--9ca..b"},
      {"https://\xD7\x90.example/", "xn--4db.example"},
      // ASCII symbols beside non-ASCII code points stay in the label (STD3 rules are off), each run
      // between them mapped on its own; the same results as Node.js's parser.
      {"https://a~\xE2\x97\x83/", "xn--a~-ymx"},                   // U+25C3
      {"https://\xE2\x97\x83~/", "xn--~-dup"},
      {"https://A~\xC3\x89/", "xn--a~-cja"},                          // upper case mapped
      {"https://\xC3\xA9!x\xC3\x9F/", "xn--!x-hia1b"},              // and no deviation mapping
      {"https://a_\xC3\xBC.com/", "xn--a_-yka.com"},
      {"https://a~\xEF\xAC\x80/", "a~ff"},                           // U+FB00 maps to ASCII
      {"https://a\xE2\x97\x83\xE2\x97\x83" "aaa~aa\xE2\x97\x83" "aa\xE2\x97\x83mco/", "xn--aaaa~aaaamco-di5hagc"},
  };
  for (const auto& [input, hostname] : cases) EXPECT_EQ(parse_ok(input).hostname(), hostname) << input;

  for (std::string_view bad : {"https://xn--a.com/", "https://xn--zz.com/", "https://\xCC\x81" "a.com/",
                               "https://\xEF\xB7\x90.com/", "https://xn--ls8h.123/",
                               "https://x$\xE2\x80\x8D/"}) {  // a joiner with nothing to join
    EXPECT_FALSE(parse(bad).has_value()) << bad;
  }
}

}  // namespace
