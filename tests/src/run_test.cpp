#include "src/run.hpp"

#include <gtest/gtest.h>

#include "src/config/build_settings.hpp"
#include "src/settings_window.hpp"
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

TEST(Startup, ContextIsBuiltOnItsOwnThread) {
  fw::Context c = build_context_on_thread();
  EXPECT_EQ(c.identifier, "ai.korvane.velvix");
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
}

}  // namespace
}  // namespace velvix
