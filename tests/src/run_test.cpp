#include "src/run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "src/config/build_settings.hpp"
#include "src/settings_window.hpp"
#include "tests/common/page_calls.hpp"
#include "tests/src/harness.hpp"

namespace velvix {
namespace {

using testing::Harness;

TEST(Startup, MainWindowOpensOnTheConfiguredPageAndTheHookLogsIt) {
  setenv("VELVIX_APP_URL", "http://127.0.0.1:9/", 1);  // not for the first page
  Harness h;
  unsetenv("VELVIX_APP_URL");
  const std::string first = std::string(build::frontend_url) + "api/go/dashboard";
  EXPECT_EQ(h.backend->window("main")->spec.url, first);
  EXPECT_EQ(h.setup_stderr, "[velvix-desktop] main window url = " + first + "\n");
}

TEST(Startup, MainWindowIsCreatedFromTheRecord) {
  Harness h;
  const fw::WindowSpec& spec = h.backend->window("main")->spec;
  EXPECT_EQ(spec.config.title, "Velvix");
  EXPECT_EQ(spec.config.user_agent,
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "VelvixDesktop/0.1.6");
  EXPECT_EQ(spec.config.width, 1440);
  EXPECT_EQ(spec.config.height, 900);
  EXPECT_EQ(spec.config.min_width, 1024);
  EXPECT_EQ(spec.config.min_height, 700);
  EXPECT_EQ(spec.config.background_color, (fw::Rgba{10, 10, 10, 255}));
  EXPECT_EQ(spec.config.devtools, true);
  EXPECT_FALSE(spec.config.zoom_hotkeys);
  EXPECT_EQ(spec.icon.width, 32u);
  EXPECT_EQ(spec.icon.rgba.size(), 4096u);
  // The bridge comes first, then the add-ons' scripts (the developer-tools chord among them).
  ASSERT_FALSE(spec.init_scripts.empty());
  EXPECT_NE(spec.init_scripts.front().find("__DESKTOP__"), std::string::npos);
}

TEST(Startup, WithoutMainWindowInTheRecordTheHookWritesNothing) {
  auto b = std::make_unique<fw::headless::HeadlessBackend>();
  auto* backend = b.get();
  fw::Context context = config::generate_context();
  context.windows.clear();
  auto app = make_builder(std::move(b)).build(std::move(context));
  ASSERT_TRUE(app);
  ::testing::internal::CaptureStderr();
  auto status = app->run();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(status);
  EXPECT_TRUE(backend->requests("create_window").empty());
}

TEST(Startup, UnreadableAddressIsNotLogged) {
  auto b = std::make_unique<fw::headless::HeadlessBackend>();
  b->fail("url", "no address yet");
  auto app = make_builder(std::move(b)).build(config::generate_context());
  ASSERT_TRUE(app);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(app->run());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Startup, ClosingTheLastWindowEndsWithStatusZero) {
  Harness h;
  open_settings_window(*h.app);
  h.backend->user_close("main");
  EXPECT_FALSE(h.backend->quit_called());
  h.backend->user_close("settings");
  EXPECT_TRUE(h.backend->quit_called());
}

// The update check at start waits for the main window's first page (the first paint needs nothing
// of it), or for a few seconds when no page comes; it starts once.
TEST(Startup, TheUpdateCheckWaitsForTheMainWindowsFirstPage) {
  struct Case {
    const char* name;
    std::function<void(fw::headless::HeadlessBackend&)> before;  // what must not start the check
    std::function<void(fw::headless::HeadlessBackend&)> then;    // what starts it
  };
  const Case cases[] = {
      {"the main window's page",
       [](auto& b) {
         b.advance(std::chrono::milliseconds(4000));
         b.page_loaded("settings", "http://localhost:3000/api/go/settings");  // no such window yet
       },
       [](auto& b) { b.page_loaded("main", "http://localhost:3000/api/go/dashboard"); }},
      {"no page at all", [](auto& b) { b.advance(std::chrono::milliseconds(4900)); },
       [](auto& b) { b.advance(std::chrono::milliseconds(100)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto asked = std::make_shared<std::atomic<int>>(0);
    Updater::Seams seams;
    seams.clients = [asked](const support::http::ClientOptions&)
        -> support::Result<std::unique_ptr<support::http::Client>> {
      ++*asked;
      return support::fail("offline");
    };
    seams.log = [](std::string_view) {};
    Updater::set_default_seams(seams);
    Harness h;
    seams.check_at_start = false;
    Updater::set_default_seams(seams);

    // Whatever the runtime had to do is done once both of its workers have met here.
    const auto settle = [&] { testing::drain_runtime(*h.app, *h.backend); };
    c.before(*h.backend);
    settle();
    EXPECT_EQ(asked->load(), 0);
    c.then(*h.backend);
    settle();
    settle();
    EXPECT_EQ(asked->load(), 1);
    // Once only: a later page, the end of the wait.
    h.backend->page_loaded("main", "http://localhost:3000/api/go/inbox");
    h.backend->advance(std::chrono::milliseconds(10000));
    settle();
    EXPECT_EQ(asked->load(), 1);
  }
}

TEST(Startup, ContextIsBuiltOnItsOwnThread) {
  fw::Context c = build_context_on_thread();
  EXPECT_EQ(c.identifier, "ai.korvane.velvix");
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
}

}  // namespace
}  // namespace velvix
