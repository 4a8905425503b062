/*
 * Checks that open_settings_window either brings the existing settings window forward or creates
 * one at the settings route. Whether a window labelled "settings" exists decides the path, and the
 * address is needed only for creating one. The tests read the outcome from the backend's requests
 * and the failures from stderr.
 */
#include "src/shell/settings_window.hpp"

#include <gtest/gtest.h>

#include "src/config/build_settings.hpp"
#include "tests/src/harness.hpp"

namespace velvix {
namespace {

using testing::Harness;
using testing::stderr_of;

TEST(SettingsWindow, CreatedOnceWithItsSettings) {
  Harness h;
  open_settings_window(*h.app);
  open_settings_window(*h.app);
  // Two calls, one creation: the second call found the first one's window.
  ASSERT_EQ(h.backend->requests("create_window").size(), 1u);
  const fw::WindowSpec& spec = h.backend->window("settings")->spec;
  EXPECT_EQ(spec.url, std::string(build::workspace_origin) + "/api/go/settings");
  EXPECT_EQ(spec.config.title, "Velvix Settings");
  EXPECT_EQ(spec.config.width, 820);
  EXPECT_EQ(spec.config.height, 600);
  EXPECT_EQ(spec.config.min_width, 640);
  EXPECT_EQ(spec.config.min_height, 480);
  // Settings the program does not give must stay unset instead of receiving a default here.
  EXPECT_FALSE(spec.config.max_width);
  EXPECT_FALSE(spec.config.x);
  EXPECT_FALSE(spec.config.center);
  EXPECT_FALSE(spec.config.user_agent);  // the engine's own
  EXPECT_TRUE(spec.config.visible);
  EXPECT_TRUE(spec.config.focus);
  EXPECT_EQ(h.app->window_labels(), (std::vector<std::string>{"main", "settings"}));
}

TEST(SettingsWindow, ExistingWindowIsBroughtForwardWithoutReload) {
  Harness h;
  open_settings_window(*h.app);
  auto* w = h.backend->window("settings");
  w->minimized = true;
  // Moves the page away from the address it was opened with, so that a reload or a new navigation
  // would show up as a changed url.
  w->url = "http://localhost:3000/api/go/settings#notifications";
  h.backend->clear_requests();
  setenv("VELVIX_APP_URL", "", 1);  // an unusable base does not matter for an existing window
  const std::string err = stderr_of([&] { open_settings_window(*h.app); });
  unsetenv("VELVIX_APP_URL");
  EXPECT_EQ(err, "");
  const std::vector<fw::headless::Request> expected = {
      {"show", "settings", ""}, {"unminimize", "settings", ""}, {"set_focus", "settings", ""}};
  EXPECT_EQ(h.backend->requests(), expected);
  EXPECT_EQ(w->url, "http://localhost:3000/api/go/settings#notifications");
  EXPECT_TRUE(w->focused);
  EXPECT_FALSE(w->minimized);
}

TEST(SettingsWindow, AfterCloseAFreshOneOpensAtTheSettingsRoute) {
  Harness h;
  open_settings_window(*h.app);
  h.backend->window("settings")->url = "https://elsewhere.test/";
  h.backend->user_close("settings");
  open_settings_window(*h.app);
  // The count includes the first window, since the record was not cleared. The new window starts
  // at the route again and does not take over the address the closed one had reached.
  EXPECT_EQ(h.backend->requests("create_window").size(), 2u);
  EXPECT_EQ(h.backend->window("settings")->url, std::string(build::workspace_origin) + "/api/go/settings");
}

TEST(SettingsWindow, InvalidAddressCreatesNothing) {
  Harness h;
  // The bracket opens an IPv6 host and is not closed, so parsing fails. The message quotes the
  // address as built, route included.
  setenv("VELVIX_APP_URL", "http://[oops", 1);
  const std::string err = stderr_of([&] { open_settings_window(*h.app); });
  unsetenv("VELVIX_APP_URL");
  EXPECT_EQ(err, "open_settings_window: invalid URL http://[oops/api/go/settings: invalid IPv6 address\n");
  EXPECT_TRUE(h.backend->requests("create_window").empty());
  EXPECT_FALSE(h.app->get_window("settings"));
}

TEST(SettingsWindow, CreationFailureIsReported) {
  Harness h;
  h.backend->fail("create_window", "out of windows");
  EXPECT_EQ(stderr_of([&] { open_settings_window(*h.app); }),
            "open_settings_window: failed to spawn settings window: out of windows\n");
  // A failed creation must leave no entry under the label; otherwise the next call would try to
  // bring forward a window that does not exist.
  EXPECT_FALSE(h.app->get_window("settings"));
}

}  // namespace
}  // namespace velvix
