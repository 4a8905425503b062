/*
 * Calls the operations on the main window (navigate, reload, zoom) and the one that opens the
 * documentation, then compares what reached the headless backend and what was written to stderr.
 * Each test starts its own Harness, so windows, zoom and recorded requests begin afresh.
 * VELVIX_APP_URL is read at the time of the call, so a test can set it after startup, and must
 * unset it again because the environment is shared by the whole process. Several tests close the
 * main window first, to show which operations then stay silent and which write a line.
 */
#include "src/shell/navigation.hpp"

#include <gtest/gtest.h>

#include "src/config/build_settings.hpp"
#include "src/shell/settings_window.hpp"
#include "tests/src/harness.hpp"

namespace velvix {
namespace {

using fw::headless::Request;
using testing::Harness;
using testing::stderr_of;

const std::string origin(build::workspace_origin);

// The main window closed by the user while the settings window keeps the program running.
void close_main_keep_settings(Harness& h) {
  // The order matters: the settings window must be open before the main one closes, or no window
  // would be left to keep the program running.
  open_settings_window(*h.app);
  h.backend->user_close("main");
  // Drops the requests made by opening and closing, so that a test can expect an empty list
  // afterwards.
  h.backend->clear_requests();
  // ASSERT_* needs a function that returns void. A failure here leaves this helper and not the
  // test that called it.
  ASSERT_FALSE(h.app->get_window("main"));
  ASSERT_FALSE(h.backend->quit_called());
}

TEST(Navigation, ShowsFocusesThenNavigates) {
  Harness h;
  h.backend->window("main")->minimized = true;
  const std::string err = stderr_of([&] { navigate_main_window(*h.app, "my-issues"); });
  EXPECT_EQ(err, "");
  // The whole list is compared, so an extra request or another order fails too. The window comes
  // forward before the address changes.
  const std::vector<Request> expected = {
      {"show", "main", ""},
      {"unminimize", "main", ""},
      {"set_focus", "main", ""},
      {"navigate", "main", origin + "/api/go/my-issues"},
  };
  EXPECT_EQ(h.backend->requests(), expected);
  EXPECT_FALSE(h.backend->window("main")->minimized);
}

TEST(Navigation, WithoutMainWindowOnlyWritesTheLine) {
  Harness h;
  close_main_keep_settings(h);
  // Two calls show that the line is written each time and not just once per run.
  for (const char* route : {"dashboard", "inbox"}) {
    EXPECT_EQ(stderr_of([&] { navigate_main_window(*h.app, route); }),
              "navigate_main_window: no `main` window registered\n");
  }
  EXPECT_TRUE(h.backend->requests().empty());
  EXPECT_EQ(h.app->window_labels(), std::vector<std::string>{"settings"});
}

TEST(Navigation, UnusableBaseBringsWindowForwardAndWritesOneInvalidUrlLine) {
  Harness h;
  // Empty is not the same as unset: the base becomes empty text, the address is then just
  // "/api/go/new-issue", and that cannot be parsed without a scheme and host.
  setenv("VELVIX_APP_URL", "", 1);
  const std::string err = stderr_of([&] { navigate_main_window(*h.app, "new-issue"); });
  unsetenv("VELVIX_APP_URL");
  EXPECT_EQ(err, "navigate_main_window: invalid URL /api/go/new-issue: relative URL without a base\n");
  // The window was brought forward before the address was parsed, so it gets the focus although no
  // navigation follows.
  EXPECT_EQ(h.backend->requests("set_focus").size(), 1u);
  EXPECT_TRUE(h.backend->requests("navigate").empty());
}

TEST(Navigation, FailedNavigationQuotesTheAddressAsBuilt) {
  Harness h;
  // Chosen so that parsing changes the text: scheme and host become lower case, and port 80 is
  // dropped as the default of http. The route's leading slashes go earlier, when the address is
  // built, so they are missing from both forms.
  setenv("VELVIX_APP_URL", "HTTP://Example.COM:80", 1);
  h.backend->fail("navigate", "engine said no");
  const std::string err = stderr_of([&] { navigate_main_window(*h.app, "//inbox"); });
  unsetenv("VELVIX_APP_URL");
  // The message quotes the text before parsing; the engine was given the parsed address.
  EXPECT_EQ(err, "navigate_main_window: failed to navigate to HTTP://Example.COM:80/api/go/inbox: engine said no\n");
  // The backend records a request even when it is told to fail it.
  EXPECT_EQ(h.backend->requests("navigate").at(0).arg, "http://example.com/api/go/inbox");
}

TEST(Reload, ReloadsThroughTheEngineWithoutBringingTheWindowForward) {
  Harness h;
  reload_main_window(*h.app);
  // Not a script of the page: a page whose web process has gone has none to run it.
  const std::vector<Request> expected = {{"reload", "main", ""}};
  EXPECT_EQ(h.backend->requests(), expected);
}

// Unlike navigation, a reload without a main window writes nothing.
TEST(Reload, WithoutMainWindowDoesNothingSilently) {
  Harness h;
  close_main_keep_settings(h);
  EXPECT_EQ(stderr_of([&] { reload_main_window(*h.app); }), "");
  EXPECT_TRUE(h.backend->requests().empty());
}

// The factors sent to the engine, oldest first, as the text that was recorded. Their number also
// tells how often the zoom was applied.
std::vector<std::string> zoom_factors(Harness& h) {
  std::vector<std::string> out;
  for (const Request& r : h.backend->requests("set_zoom")) out.push_back(r.arg);
  return out;
}

TEST(Zoom, InStepsUpToThreeHundredAndStays) {
  Harness h;
  // Nineteen steps of ten from 100 give 290, one step short of the limit, so the next call shows
  // the limit being reached and the two after it show it being held.
  for (int i = 0; i < 19; ++i) zoom_in(*h.app);
  EXPECT_EQ(zoom_percent(*h.app), 290);
  zoom_in(*h.app);
  EXPECT_EQ(zoom_percent(*h.app), 300);
  zoom_in(*h.app);
  zoom_in(*h.app);
  EXPECT_EQ(zoom_percent(*h.app), 300);
  const auto factors = zoom_factors(h);
  // 19 + 1 + 2 calls, each of which reached the engine, including the two that changed nothing.
  ASSERT_EQ(factors.size(), 22u);
  EXPECT_EQ(factors[0], "1.1");
  // The record counts in whole percent, so nineteen steps give a clean 2.9 and no rounding error
  // builds up.
  EXPECT_EQ(factors[18], "2.9");
  EXPECT_EQ(factors[19], "3");
  EXPECT_EQ(factors[21], "3");  // applied again each time
  EXPECT_DOUBLE_EQ(h.backend->window("main")->zoom, 3.0);
}

TEST(Zoom, OutStepsDownToFiftyAndResetGivesHundred) {
  Harness h;
  // 100 down to 50 in five steps; the sixth call below must not go under it.
  for (int i = 0; i < 5; ++i) zoom_out(*h.app);
  EXPECT_EQ(zoom_percent(*h.app), 50);
  zoom_out(*h.app);
  EXPECT_EQ(zoom_percent(*h.app), 50);
  EXPECT_EQ(zoom_factors(h).back(), "0.5");
  reset_zoom(*h.app);
  EXPECT_EQ(zoom_percent(*h.app), 100);
  EXPECT_EQ(zoom_factors(h).back(), "1");
  zoom_in(*h.app);
  zoom_in(*h.app);
  reset_zoom(*h.app);
  EXPECT_EQ(zoom_percent(*h.app), 100);
}

TEST(Zoom, WithoutMainWindowOnlyTheRecordChanges) {
  Harness h;
  close_main_keep_settings(h);
  const std::string err = stderr_of([&] {
    zoom_in(*h.app);
    zoom_in(*h.app);
  });
  EXPECT_EQ(err, "");
  // Two steps from 100 are recorded although there was no window to apply them to.
  EXPECT_EQ(zoom_percent(*h.app), 120);
  EXPECT_TRUE(h.backend->requests().empty());  // the settings window is never zoomed
}

TEST(Zoom, FailureIsReportedWithTheShortestFactorAndTheRecordKept) {
  struct Case {
    void (*op)(fw::App&);
    int start;
    std::string line;
  };
  const Case cases[] = {
      {zoom_in, 100, "apply_zoom: failed to set zoom to 1.1: no zoom here\n"},
      {zoom_out, 60, "apply_zoom: failed to set zoom to 0.5: no zoom here\n"},
      {zoom_in, 290, "apply_zoom: failed to set zoom to 3: no zoom here\n"},
      {reset_zoom, 250, "apply_zoom: failed to set zoom to 1: no zoom here\n"},
  };
  for (const Case& c : cases) {
    // A fresh program for each row, so that neither the zoom record nor the failure set on the
    // backend carries over.
    Harness h;
    h.backend->fail("set_zoom", "no zoom here");
    // Sets the record directly, without a request to the engine. From 60 one step out gives 50,
    // written "0.5", and from 290 one step in gives 300, written "3" without decimals.
    h.app->plugin<ZoomState>()->set(c.start);
    EXPECT_EQ(stderr_of([&] { c.op(*h.app); }), c.line);
  }
  Harness h;
  h.backend->fail("set_zoom", "no zoom here");
  (void)stderr_of([&] { zoom_in(*h.app); });
  // The record moves before the engine is asked and is not taken back on failure: 100 becomes 110
  // even though the page was not zoomed.
  EXPECT_EQ(zoom_percent(*h.app), 110);
}

TEST(Documentation, OpensTheDocsPageWithTheDefaultHandlerAndTouchesNoWindow) {
  Harness h;
  open_documentation(*h.app);
  // The request has no window label, because the address goes to the desktop and not to a window.
  const std::vector<Request> expected = {{"open_uri", "", std::string(build::documentation_url)}};
  EXPECT_EQ(h.backend->requests(), expected);
  h.backend->fail("open_uri", "no handler");
  // A failure to open the page is dropped without a line, unlike a failed navigation.
  EXPECT_EQ(stderr_of([&] { open_documentation(*h.app); }), "");
}

}  // namespace
}  // namespace velvix
