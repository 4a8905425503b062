// The page-recovery plugin in the program on the headless backend: a page whose web process ended
// is loaded again, a second end soon after shows the built-in page instead of a loop, and the
// page's event listeners go with the dead page.
#include <gtest/gtest.h>

#include "src/web/page_recovery.hpp"
#include "src/shell/settings_window.hpp"
#include "tests/src/harness.hpp"

namespace velvix::testing {
namespace {

using namespace std::chrono_literals;
using fw::WebProcessEnd;
using fw::WebProcessGone;

struct Recovery : ::testing::Test {
  Harness h;
  std::string gone(WebProcessEnd why, const std::string& label = "main") {
    ::testing::internal::CaptureStderr();
    h.backend->engine_event(label, WebProcessGone{workspace_page, why});
    return ::testing::internal::GetCapturedStderr();
  }
  std::size_t count(const char* op) const { return h.backend->requests(op).size(); }
};

TEST_F(Recovery, ReloadedOnceThenTheBuiltInPageInsteadOfALoop) {
  EXPECT_EQ(gone(WebProcessEnd::crashed),
            "[velvix-desktop] web process of window main crashed: reloading http://localhost:3000/api/go/dashboard\n");
  EXPECT_EQ(count("reload"), 1u);
  EXPECT_EQ(count("show_error_page"), 0u);

  EXPECT_EQ(gone(WebProcessEnd::crashed),
            "[velvix-desktop] web process of window main crashed again: showing the built-in page\n");
  EXPECT_EQ(count("reload"), 1u);
  ASSERT_EQ(count("show_error_page"), 1u);
  EXPECT_EQ(h.backend->requests("show_error_page")[0].arg, workspace_page);
  const std::string& page = h.backend->window("main")->error_page;
  EXPECT_NE(page.find("This page stopped working"), std::string::npos);
  EXPECT_NE(page.find(">Reload</a>"), std::string::npos);
  EXPECT_NE(page.find("href=\"http://localhost:3000/api/go/dashboard\""), std::string::npos);

  // The menu's Reload on the built-in page loads the address again through the engine.
  h.backend->clear_requests();
  h.backend->choose_menu_item("menu_reload");
  EXPECT_EQ(count("reload"), 1u);
  EXPECT_TRUE(h.backend->window("main")->error_page.empty());

  // Quiet for a while: the next end is reloaded again.
  h.backend->advance(recovery_window);
  h.backend->clear_requests();
  (void)gone(WebProcessEnd::memory_limit);
  EXPECT_EQ(count("reload"), 1u);
  EXPECT_EQ(count("show_error_page"), 0u);
}

TEST_F(Recovery, AnEndTheProgramCausedAndOtherWindowsAreKeptApart) {
  EXPECT_EQ(gone(WebProcessEnd::terminated), "");
  EXPECT_EQ(count("reload"), 0u);
  open_settings_window(*h.app);
  h.backend->clear_requests();
  (void)gone(WebProcessEnd::crashed);
  (void)gone(WebProcessEnd::crashed, "settings");  // the first of this window: reloaded
  EXPECT_EQ(count("reload"), 2u);
  EXPECT_EQ(count("show_error_page"), 0u);
}

TEST_F(Recovery, TheDeadPagesListenersAreForgotten) {
  auto listened = h.call("plugin:event|listen", {{"event", "ping"}, {"target", {{"kind", "Any"}}}, {"handler", "__CHANNEL__:1"}},
                         workspace_page);
  ASSERT_TRUE(listened.ok) << listened.value;
  h.backend->clear_requests();
  h.app->emit("ping", 1);
  h.backend->pump();
  const std::size_t before = count("eval");
  EXPECT_GT(before, 0u);
  (void)gone(WebProcessEnd::crashed);
  h.backend->clear_requests();
  h.app->emit("ping", 2);
  h.backend->pump();
  EXPECT_EQ(count("eval"), 0u);
}

}  // namespace
}  // namespace velvix::testing
