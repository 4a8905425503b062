#include <gtest/gtest.h>

#include "framework/core/acl.hpp"

namespace fw {
namespace {

TEST(AccessTables, CheckByWindowWebviewOriginAndKey) {
  AccessTables t;
  t.allowed["plugin:store|set"] = {Grant{CallOrigin::Kind::local, {}, {"main", "settings"}, {}, std::nullopt}};
  t.allowed["plugin:x|wild"] = {Grant{CallOrigin::Kind::local, {}, {"tool-*"}, {}, std::nullopt}};
  t.allowed["plugin:x|by_webview"] = {Grant{CallOrigin::Kind::local, {}, {}, {"viewer"}, std::nullopt}};
  t.allowed["plugin:x|remote"] = {
      Grant{CallOrigin::Kind::remote, "https://partner.example/*", {"main"}, {}, std::optional<std::string>("s")}};
  t.allowed["plugin:x|denied"] = {Grant{CallOrigin::Kind::local, {}, {"main"}, {}, std::nullopt}};
  t.denied["plugin:x|denied"] = {Grant{CallOrigin::Kind::local, {}, {"main"}, {}, std::nullopt}};

  const CallOrigin local{CallOrigin::Kind::local, "http://localhost:3000/"};
  const CallOrigin partner{CallOrigin::Kind::remote, "https://partner.example/page"};
  const CallOrigin stranger{CallOrigin::Kind::remote, "https://evil.example/"};
  struct Case {
    const char* key;
    const char* window;
    const char* webview;
    CallOrigin origin;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:store|set", "main", "main", local, true},
      {"plugin:store|set", "settings", "settings", local, true},
      {"plugin:store|set", "Main", "Main", local, false},  // labels are case-sensitive
      {"plugin:store|set", "main2", "main2", local, false},
      {"plugin:store|set", "other", "main", local, false},  // no web view pattern in the grant
      {"plugin:store|set", "main", "main", stranger, false},
      {"plugin:store|set", "main", "main", partner, false},  // a local grant never serves a remote page
      {"plugin:store|get", "main", "main", local, false},    // not granted at all
      {"plugin:x|wild", "tool-1", "tool-1", local, true},
      {"plugin:x|wild", "tool", "tool", local, false},
      {"plugin:x|by_webview", "any", "viewer", local, true},
      {"plugin:x|by_webview", "viewer", "other", local, false},
      {"plugin:x|remote", "main", "main", partner, true},
      {"plugin:x|remote", "main", "main", stranger, false},
      {"plugin:x|remote", "main", "main", local, false},
      {"plugin:x|denied", "main", "main", local, false},  // a denial outranks the grant
  };
  for (const Case& c : cases) {
    auto grants = t.check(c.key, c.window, c.webview, c.origin);
    EXPECT_EQ(!grants.empty(), c.allowed) << c.key << " " << c.window << "/" << c.webview << " " << c.origin.url;
  }
  // The applying grants come back, with their scope reference.
  auto g = t.check("plugin:x|remote", "main", "main", partner);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].scope, "s");
}

}  // namespace
}  // namespace fw
