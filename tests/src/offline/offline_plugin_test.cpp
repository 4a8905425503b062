// The offline plugin in the program on the headless backend: the built-in page in place of a page
// that could not be loaded, the quiet retries while the window is in sight, the network coming
// back, and the menu's Reload on the built-in page.
#include <gtest/gtest.h>

#include "src/offline/offline_plugin.hpp"
#include "tests/src/harness.hpp"

namespace velvix::testing {
namespace {

using namespace std::chrono_literals;
using fw::LoadFailure;
using fw::LoadFailureKind;

const LoadFailure refused{workspace_page, LoadFailureKind::no_answer, "Could not connect: Connection refused"};

struct Offline : ::testing::Test {
  Harness h;

  std::vector<std::string> navigations(const std::string& label = "main") const {
    std::vector<std::string> out;
    for (const auto& r : h.backend->requests("navigate"))
      if (r.label == label) out.push_back(r.arg);
    return out;
  }
  const std::string& page(const std::string& label = "main") { return h.backend->window(label)->error_page; }
};

TEST_F(Offline, FailedPageIsReplacedAndRetriedWithBackOffUntilItLoads) {
  h.backend->fail_load("main", refused);
  ASSERT_EQ(h.backend->requests("show_error_page").size(), 1u);
  EXPECT_EQ(h.backend->requests("show_error_page")[0].arg, workspace_page);  // the window keeps the address
  EXPECT_NE(page().find("The workspace&#39;s server did not answer."), std::string::npos);
  EXPECT_NE(page().find("href=\"http://localhost:3000/api/go/dashboard\""), std::string::npos);
  EXPECT_NE(page().find("Could not connect: Connection refused"), std::string::npos);
  EXPECT_TRUE(h.app->plugin<OfflinePage>()->showing("main"));

  // 5 s, then 10 s, 20 s, 40 s, 60 s, 60 s: each retry fails again.
  std::vector<std::chrono::milliseconds> waits;
  for (auto wait : {5s, 10s, 20s, 40s, 60s, 60s}) {
    h.backend->clear_requests();
    h.backend->advance(wait - 1ms);
    EXPECT_TRUE(navigations().empty()) << "too early at " << wait.count();
    h.backend->advance(1ms);
    EXPECT_EQ(navigations(), (std::vector<std::string>{workspace_page})) << wait.count();
    h.backend->fail_load("main", refused);
  }
  // Retries that failed alike left the page as it was; a different failure replaces it.
  EXPECT_TRUE(h.backend->requests("show_error_page").empty());
  h.backend->fail_load("main", LoadFailure{workspace_page, LoadFailureKind::name_not_resolved, "Unknown host"});
  EXPECT_EQ(h.backend->requests("show_error_page").size(), 1u);
  EXPECT_NE(page().find("The workspace&#39;s server cannot be found."), std::string::npos);
  // The page loads: the built-in page is gone and nothing is retried any more.
  h.backend->page_loaded("main", workspace_page);
  EXPECT_FALSE(h.app->plugin<OfflinePage>()->showing("main"));
  h.backend->clear_requests();
  h.backend->advance(10min);
  EXPECT_TRUE(navigations().empty());
}

TEST_F(Offline, AnotherAddressStartsTheBackOffAgain) {
  h.backend->fail_load("main", refused);
  h.backend->advance(5s);
  h.backend->fail_load("main", refused);  // next wait: 10 s
  const LoadFailure inbox{"http://localhost:3000/api/go/inbox", LoadFailureKind::no_answer, "x"};
  h.backend->fail_load("main", inbox);  // the user went elsewhere: 5 s again
  h.backend->clear_requests();
  h.backend->advance(5s);
  EXPECT_EQ(navigations(), (std::vector<std::string>{"http://localhost:3000/api/go/inbox"}));
}

TEST_F(Offline, WindowOutOfSightWaitsAndTriesOnceInSight) {
  h.backend->fail_load("main", refused);
  auto main = h.app->get_window("main");
  ASSERT_TRUE(main->hide().has_value());
  h.backend->clear_requests();
  h.backend->advance(2min);
  EXPECT_TRUE(navigations().empty());
  ASSERT_TRUE(main->show().has_value());
  ASSERT_TRUE(main->minimize().has_value());
  h.backend->advance(2min);
  EXPECT_TRUE(navigations().empty());
  ASSERT_TRUE(main->unminimize().has_value());
  h.backend->advance(5s);
  EXPECT_EQ(navigations(), (std::vector<std::string>{workspace_page}));
}

TEST_F(Offline, NetworkBackRetriesAtOnceAndNoNetworkIsTheReason) {
  h.backend->set_network(false);
  h.backend->fail_load("main", refused);
  EXPECT_NE(page().find("Your computer is not connected to a network."), std::string::npos);
  h.backend->clear_requests();
  h.backend->set_network(true);
  EXPECT_EQ(navigations(), (std::vector<std::string>{workspace_page}));
  // A network change with no built-in page shown does nothing.
  h.backend->page_loaded("main", workspace_page);
  h.backend->clear_requests();
  h.backend->set_network(true);
  EXPECT_TRUE(navigations().empty());
}

TEST_F(Offline, ReloadOnTheBuiltInPageRetriesTheAddressAtOnce) {
  h.backend->fail_load("main", refused);
  h.backend->clear_requests();
  h.backend->choose_menu_item("menu_reload");
  EXPECT_EQ(navigations(), (std::vector<std::string>{workspace_page}));
  EXPECT_TRUE(h.backend->requests("reload").empty());  // not a reload of the built-in page
  // The timer of the earlier schedule is gone: nothing more until the next failure.
  h.backend->clear_requests();
  h.backend->advance(2min);
  EXPECT_TRUE(navigations().empty());
  // On an ordinary page Reload is the engine's reload of the page.
  h.backend->page_loaded("main", workspace_page);
  h.backend->choose_menu_item("menu_reload");
  EXPECT_EQ(h.backend->requests("reload").size(), 1u);
}

TEST_F(Offline, CertificateFailureIsOnlyReported) {
  h.backend->fail_load("main", LoadFailure{"https://velvix.korvane.ai/api/go/dashboard", LoadFailureKind::tls,
                                           "the certificate has expired"});
  EXPECT_NE(page().find("A secure connection to the workspace could not be made."), std::string::npos);
  EXPECT_NE(page().find("the certificate has expired"), std::string::npos);
  // The one link on the page loads the address again, over the same secure connection.
  EXPECT_EQ(page().find("href="), page().rfind("href="));
  EXPECT_NE(page().find("href=\"https://velvix.korvane.ai/api/go/dashboard\""), std::string::npos);
}

TEST_F(Offline, BuiltInPageHasNoBridge) {
  h.backend->fail_load("main", refused);
  // The page takes the workspace's address, yet neither a plugin command nor the program's own
  // commands are open to it.
  EXPECT_EQ(h.call("plugin:app|version", nlohmann::json::object(), workspace_page).value, "the built-in page has no bridge");
  EXPECT_EQ(h.call("open_settings", nlohmann::json::object(), workspace_page).value, "the built-in page has no bridge");
  EXPECT_FALSE(h.app->get_window("settings"));
}

TEST_F(Offline, AddressAndMessageWithMarkupStayText) {
  const std::string address = "http://localhost:3000/api/go/\"><script>alert(1)</script>'";
  h.backend->fail_load("main", LoadFailure{address, LoadFailureKind::no_answer, "<img src=x onerror=alert(1)> & \"more\""});
  EXPECT_EQ(page().find("<script>alert"), std::string::npos);
  EXPECT_EQ(page().find("<img"), std::string::npos);
  EXPECT_NE(page().find("api/go/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&#39;</div>"), std::string::npos);
  EXPECT_NE(page().find("&lt;img src=x onerror=alert(1)&gt; &amp; &quot;more&quot;"), std::string::npos);
  // "Try again" goes to the address in its normal form: nothing in it can close the attribute.
  EXPECT_NE(page().find("href=\"http://localhost:3000/api/go/%22%3E%3Cscript%3Ealert(1)%3C/script%3E&#39;\""),
            std::string::npos);
  h.backend->clear_requests();
  h.backend->advance(5s);
  EXPECT_EQ(navigations(), (std::vector<std::string>{"http://localhost:3000/api/go/%22%3E%3Cscript%3Ealert(1)%3C/script%3E'"}));
}

TEST_F(Offline, AddressesThatAreNotWebAddressesGetThePageWithoutRetry) {
  h.backend->fail_load("main", LoadFailure{"file:///nowhere/<b>x</b>", LoadFailureKind::other, "No such file"});
  EXPECT_NE(page().find("file:///nowhere/&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page().find("href=\"\" hidden"), std::string::npos);
  EXPECT_FALSE(h.app->plugin<OfflinePage>()->showing("main"));
  h.backend->clear_requests();
  h.backend->advance(10min);
  EXPECT_TRUE(navigations().empty());
}

TEST_F(Offline, AClosedWindowIsNotRetried) {
  h.backend->fail_load("main", refused);
  h.backend->fail_load("settings", refused);  // no settings window: nothing happens
  EXPECT_EQ(h.backend->requests("show_error_page").size(), 1u);
  h.backend->user_close("main");
  h.backend->advance(10min);
  EXPECT_TRUE(navigations().empty());
}

}  // namespace
}  // namespace velvix::testing
