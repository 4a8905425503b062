// The bridge's pure parts: the origin rule, the call key, the key-mismatch line, the key split and
// the delivery script.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "framework/core/bridge.hpp"
#include "framework/core/channel.hpp"

namespace fw::bridge {
namespace {

TEST(Origin, LocalOnlyForTheFrontEnd) {
  struct Case {
    const char* page;
    const char* frontend;
    bool local;
  };
  const Case cases[] = {
      // the front end: scheme, host and port; path, query, fragment and credentials do not matter
      {"https://velvix.korvane.ai/api/go/inbox?x=1#y", "https://velvix.korvane.ai/", true},
      {"https://user:secret@velvix.korvane.ai/", "https://velvix.korvane.ai/", true},
      {"https://velvix.korvane.ai:443/", "https://velvix.korvane.ai/", true},
      {"https://VELVIX.korvane.ai/", "https://velvix.korvane.ai/", true},  // hosts are case-folded by the parser
      {"http://velvix.korvane.ai/", "https://velvix.korvane.ai/", false},
      {"https://velvix.korvane.ai:8443/", "https://velvix.korvane.ai/", false},
      {"https://evil.velvix.korvane.ai/", "https://velvix.korvane.ai/", false},
      {"https://velvix.korvane.ai.evil.com/", "https://velvix.korvane.ai/", false},
      {"https://velvix.korvane.ai@evil.com/", "https://velvix.korvane.ai/", false},
      // the development address
      {"http://localhost:3000/api/go/dashboard", "http://localhost:3000/", true},
      {"http://localhost:3001/", "http://localhost:3000/", false},
      {"http://127.0.0.1:3000/", "http://localhost:3000/", false},
      {"https://localhost:3000/", "http://localhost:3000/", false},
      // the internal addresses: nothing serves them here, and any local process may listen on the
      // loopback address they resolve to, on any port
      {"http://app.localhost/index.html", "https://velvix.korvane.ai/", false},
      {"https://app.localhost/", "https://velvix.korvane.ai/", false},
      {"http://app.localhost:39177/", "https://velvix.korvane.ai/", false},
      {"http://ipc.localhost/", "https://velvix.korvane.ai/", false},
      {"https://asset.localhost/x.png", "https://velvix.korvane.ai/", false},
      // everything else
      {"about:blank", "http://localhost:3000/", false},
      {"about:srcdoc", "http://localhost:3000/", false},
      {"data:text/html,hi", "http://localhost:3000/", false},
      {"file:///home/user/x.html", "http://localhost:3000/", false},
      {"", "http://localhost:3000/", false},
      {"not a url", "http://localhost:3000/", false},
  };
  for (const Case& c : cases) {
    CallOrigin o = classify_origin(c.page, c.frontend);
    EXPECT_EQ(o.is_local(), c.local) << c.page << " on " << c.frontend;
    EXPECT_EQ(o.url, c.page);  // the full address goes with the call either way
  }
}

TEST(Origin, AFrameIsJudgedByItsSecurityOriginToo) {
  constexpr const char* front = "http://localhost:3000/";
  constexpr const char* page = "http://localhost:3000/api/go/inbox";
  struct Case {
    std::optional<std::string_view> origin;
    bool local;
  };
  const Case cases[] = {
      {std::nullopt, true},                      // no origin reported: the address decides
      {"http://localhost:3000", true},            // sandbox="allow-scripts allow-same-origin": as the address says
      {"null", false},                           // sandbox="allow-scripts": opaque, never local
      {"http://127.0.0.1:3000", false},          // address and origin disagree
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(classify_origin(page, front, c.origin).is_local(), c.local) << c.origin.value_or("(none)");
}

TEST(Origin, InternalAddressesAreRecognisedForRefusal) {
  for (const char* u : {"http://app.localhost/", "https://app.localhost:39177/x", "http://ipc.localhost/", "https://asset.localhost/a.png"})
    EXPECT_TRUE(is_internal_address(u)) << u;
  for (const char* u : {"http://localhost:3000/", "http://sub.app.localhost/", "ftp://app.localhost/", "http://ipc.evil.com/", "about:blank"})
    EXPECT_FALSE(is_internal_address(u)) << u;
}

TEST(CallKey, RandomHexPerCall) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string k = new_call_key();
    EXPECT_TRUE(std::regex_match(k, std::regex("[0-9a-f]{32}"))) << k;
    seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_NE(private_script("0123456789abcdef0123456789abcdef").find("const KEY = \"0123456789abcdef0123456789abcdef\""),
            std::string::npos);
}

TEST(CallKey, MismatchLineShowsOnlyAPrefixOfEachKey) {
  EXPECT_EQ(key_mismatch_line("0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"),
            "bridge call dropped: call key mismatch (expected 0123\u2026, received fedc\u2026)");
  // Whatever the page sent, the line stays one line of harmless characters.
  EXPECT_EQ(key_mismatch_line("0123456789abcdef0123456789abcdef", "a\nB\x1b"),
            "bridge call dropped: call key mismatch (expected 0123\u2026, received a???\u2026)");
  EXPECT_EQ(key_mismatch_line("0123456789abcdef0123456789abcdef", ""),
            "bridge call dropped: call key mismatch (expected 0123\u2026, received \u2026)");
}

TEST(PluginKey, SplitAtTheFirstBar) {
  using P = std::pair<std::string_view, std::string_view>;
  EXPECT_EQ(split_plugin_key("plugin:store|set"), P("store", "set"));
  EXPECT_EQ(split_plugin_key("plugin:a|b|c"), P("a", "b|c"));
  EXPECT_EQ(split_plugin_key("plugin:store"), P("store", ""));
  EXPECT_EQ(split_plugin_key("plugin:|x"), P("", "x"));
  EXPECT_EQ(split_plugin_key("plugin:"), P("", ""));
}

TEST(Delivery, MessagesTravelAsStringLiterals) {
  // Text that would break out of a naive script is only ever the content of a string literal.
  const std::string nasty = "\");window.pwned=1;(\"\u2028</script>\\";
  std::string s = delivery_script("d\"oc", 7, to_json_text(nlohmann::json(nasty)));
  EXPECT_TRUE(s.starts_with("window.__DESKTOP__&&window.__DESKTOP__.__deliver(\"d\\\"oc\",7,\"")) << s;
  EXPECT_TRUE(s.ends_with("\");")) << s;
  // ASCII only: line separators and other non-ASCII characters are escaped.
  EXPECT_TRUE(std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  // The third argument, read back as a JSON string, is exactly the message text.
  const auto first = s.find(",7,") + 3;
  nlohmann::json lit = nlohmann::json::parse(s.substr(first, s.size() - first - 2));
  EXPECT_EQ(nlohmann::json::parse(lit.get<std::string>()), nasty);
  EXPECT_TRUE(delivery_script("d", 1, "", 42).ends_with(",1,\"\",42);"));
}

}  // namespace
}  // namespace fw::bridge
