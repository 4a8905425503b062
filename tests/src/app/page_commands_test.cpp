/*
 * Calls page commands through the harness, as a page of a given origin in a given window would,
 * and checks both parts of the reply: the ok flag, and a value that is null on success or the
 * error text on failure. Each test builds its own Harness, so windows and recorded requests start
 * afresh. Side effects are read afterwards from the backend's requests and windows.
 */
#include "src/app/page_commands.hpp"

#include <gtest/gtest.h>

#include "tests/src/harness.hpp"

namespace velvix {
namespace {

using testing::Harness;
using testing::other_page;
using testing::workspace_page;

// Replies are compared whole, so a change of wording here or in a reason fails the test.
std::string args_error(const std::string& reason) {
  return "invalid args `count` for command `set_badge_count`: " + reason;
}

TEST(SetBadgeCount, DecodesTheCountAsUnsigned32) {
  Harness h;
  struct Case {
    const char* args;
    std::optional<std::string> error;  // nullopt: success with null
  };
  // 4294967295 is 2^32 - 1, the largest count accepted; one more is refused, not wrapped to 0. A
  // whole number written as a float is refused too, and 3e0 is reported as `3.0` because parsing
  // keeps the value, not its spelling.
  const Case cases[] = {
      {R"({"count":0})", std::nullopt},
      {R"({"count":4294967295})", std::nullopt},
      {R"({"count":3,"extra":true})", std::nullopt},
      {R"({"count":4294967296})", args_error("invalid value: integer `4294967296`, expected u32")},
      {R"({"count":-1})", args_error("invalid value: integer `-1`, expected u32")},
      {R"({"count":3.5})", args_error("invalid type: floating point `3.5`, expected u32")},
      {R"({"count":3.0})", args_error("invalid type: floating point `3.0`, expected u32")},
      {R"({"count":3e0})", args_error("invalid type: floating point `3.0`, expected u32")},
      {R"({"count":"3"})", args_error("invalid type: string \"3\", expected u32")},
      {R"({"count":true})", args_error("invalid type: boolean `true`, expected u32")},
      {R"({"count":null})", args_error("invalid type: null, expected u32")},
      {R"({"count":[]})", args_error("invalid type: sequence, expected u32")},
      {R"({"count":{}})", args_error("invalid type: map, expected u32")},
      {R"({})", args_error("command set_badge_count missing required key count")},
      {R"({"Count":1})", args_error("command set_badge_count missing required key count")},
  };
  for (const Case& c : cases) {
    fw::Reply r = h.call("set_badge_count", nlohmann::json::parse(c.args), workspace_page);
    if (c.error) {
      EXPECT_FALSE(r.ok) << c.args;
      EXPECT_EQ(r.value, *c.error) << c.args;
    } else {
      EXPECT_TRUE(r.ok) << c.args << " " << r.value;
      EXPECT_TRUE(r.value.is_null()) << c.args;
    }
  }
  EXPECT_TRUE(h.backend->requests("create_window").empty());
}

TEST(PageCommands, OpenToPagesOfAnyOriginInEitherWindow) {
  Harness h;
  fw::Reply r = h.call("open_settings", {{"ignored", 1}}, other_page);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  ASSERT_TRUE(h.app->get_window("settings"));
  // From the settings window's own page: focuses it, never a second one.
  r = h.call("open_settings", nlohmann::json::object(), other_page, "settings");
  EXPECT_TRUE(r.ok);
  // Still one request after two calls: the second found the window open.
  EXPECT_EQ(h.backend->requests("create_window").size(), 1u);
  EXPECT_TRUE(h.backend->window("settings")->focused);
  r = h.call("set_badge_count", {{"count", 7}}, other_page, "settings");
  EXPECT_TRUE(r.ok);
}

TEST(PageCommands, OpenSettingsAnswersNullEvenWhenNothingOpens) {
  Harness h;
  // Set after the harness has started, so only the command meets this base; unset before the
  // checks because the environment belongs to the whole process.
  setenv("VELVIX_APP_URL", "", 1);
  fw::Reply r;
  const std::string err = testing::stderr_of([&] { r = h.call("open_settings", {}, workspace_page); });
  unsetenv("VELVIX_APP_URL");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  // The failure shows only on stderr; the page still gets success.
  EXPECT_EQ(err, "open_settings_window: invalid URL /api/go/settings: relative URL without a base\n");
}

TEST(PageCommands, UnknownNamesAreNotFound) {
  Harness h;
  // Names must match exactly, including case and trailing spaces.
  for (const char* name : {"Open_Settings", "set_badge_count ", "close", ""}) {
    fw::Reply r = h.call(name, {}, workspace_page);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, std::string("Command ") + name + " not found");
  }
}

}  // namespace
}  // namespace velvix
