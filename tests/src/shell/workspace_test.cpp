/*
 * Pins the address workspace_url builds from a route and the VELVIX_APP_URL variable. One test
 * runs a table of routes and overrides, the other changes the variable between two calls. Both
 * write to the environment of the whole process, so each unsets the variable at its end.
 */
#include "src/shell/workspace.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "src/config/build_settings.hpp"

namespace velvix {
namespace {

struct UrlCase {
  const char* route;
  std::optional<const char*> env;  // nullopt: unset
  std::string expected;
};

TEST(WorkspaceUrl, JoinsBaseAndRoute) {
  const std::string origin(build::workspace_origin);
  // Leading slashes are dropped from the route but the base is joined as it stands: "///" ends up
  // empty and becomes dashboard, while a base ending in "/" gives "//api".
  const UrlCase cases[] = {
      {"", std::nullopt, origin + "/api/go/dashboard"},
      {"/", std::nullopt, origin + "/api/go/dashboard"},
      {"///", std::nullopt, origin + "/api/go/dashboard"},
      {"/inbox", std::nullopt, origin + "/api/go/inbox"},
      {"//inbox", std::nullopt, origin + "/api/go/inbox"},
      {"inbox/", std::nullopt, origin + "/api/go/inbox/"},
      {"my-issues", std::nullopt, origin + "/api/go/my-issues"},
      {"settings", "http://127.0.0.1:4000", "http://127.0.0.1:4000/api/go/settings"},
      {"inbox", "http://127.0.0.1:4000/", "http://127.0.0.1:4000//api/go/inbox"},
      {"inbox", "", "/api/go/inbox"},
      {"inbox", " not trimmed ", " not trimmed /api/go/inbox"},
      {"inbox", "\xff\xfe", origin + "/api/go/inbox"},        // not UTF-8: ignored
      {"inbox", "http://h\xc3\xa9.example", "http://h\xc3\xa9.example/api/go/inbox"},
      {"inbox", "\xed\xa0\x80", origin + "/api/go/inbox"},    // an encoded surrogate is not UTF-8
  };
  for (const UrlCase& c : cases) {
    // Each row sets or clears the variable itself, so the previous row's value cannot leak in.
    if (c.env) setenv("VELVIX_APP_URL", *c.env, 1);
    else unsetenv("VELVIX_APP_URL");
    EXPECT_EQ(workspace_url(c.route), c.expected) << "route '" << c.route << "' env " << c.env.value_or("(unset)");
  }
  unsetenv("VELVIX_APP_URL");
}

TEST(WorkspaceUrl, ReadsTheEnvironmentOnEveryCall) {
  setenv("VELVIX_APP_URL", "http://a.test", 1);
  EXPECT_EQ(workspace_url("inbox"), "http://a.test/api/go/inbox");
  // A value cached by the first call would still give a.test here.
  setenv("VELVIX_APP_URL", "http://b.test", 1);
  EXPECT_EQ(workspace_url("inbox"), "http://b.test/api/go/inbox");
  unsetenv("VELVIX_APP_URL");
}

}  // namespace
}  // namespace velvix
