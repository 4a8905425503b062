// Pages that could not be loaded: who hears of them, the built-in page shown in their place (the
// window keeps the failing address, the page gets no bridge), and the desktop's network.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"

namespace fw::testing {
namespace {

const LoadFailure refused{"http://localhost:3000/api/go/dashboard", LoadFailureKind::no_answer,
                          "Could not connect: Connection refused"};

TEST(LoadFailure, ListenersHearFailuresOfExistingWindowsUntilTheyStop) {
  Fixture f;
  std::vector<std::string> heard;
  Subscription s = f.app->on_load_failed([&](Window& w, const LoadFailure& e) {
    heard.push_back(w.label() + " " + e.uri + " " + std::string(to_string(e.kind)) + " " + e.message);
  });
  f.backend->fail_load("main", refused);
  f.backend->fail_load("nowhere", refused);  // a window that has gone: nobody is told
  s.end();
  f.backend->fail_load("settings", refused);
  EXPECT_EQ(heard, (std::vector<std::string>{"main http://localhost:3000/api/go/dashboard no_answer Could not "
                                             "connect: Connection refused"}));
}

TEST(LoadFailure, BuiltInPageKeepsTheAddressAndHasNoBridgeUntilTheNextPage) {
  int ran = 0;
  Fixture f({}, {command("count", [&](Invoke&) -> CommandResult {
              ++ran;
              return nullptr;
            })});
  auto main = f.app->get_window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->show_error_page("<p>offline</p>", refused.uri).has_value());
  EXPECT_EQ(f.backend->window("main")->error_page, "<p>offline</p>");
  EXPECT_EQ(main->url().value_or(""), refused.uri);
  // The built-in page takes the failing address's origin, yet no call from it reaches a command,
  // not even the application's own ones that every page may call.
  EXPECT_EQ(outcome(f.call("count")), "error the built-in page has no bridge");
  EXPECT_EQ(ran, 0);
  // Other windows are not affected.
  EXPECT_EQ(outcome(f.call("count", {}, workspace_page, "settings")), "ok null");
  EXPECT_EQ(ran, 1);
  // The next page in the window has the bridge again.
  ASSERT_TRUE(main->navigate(refused.uri).has_value());
  EXPECT_EQ(outcome(f.call("count")), "ok null");
  EXPECT_EQ(ran, 2);
}

TEST(LoadFailure, BuiltInPageIsShownOnTheMainThreadOnly) {
  Fixture f;
  auto main = f.app->get_window("main");
  Result<void> from_worker;
  std::thread([&] { from_worker = main->show_error_page("<p>x</p>", refused.uri); }).join();
  ASSERT_FALSE(from_worker.has_value());
  EXPECT_EQ(from_worker.error().text, "window `main` can only be used on the main thread");
  EXPECT_TRUE(f.backend->requests("show_error_page").empty());
}

TEST(LoadFailure, NetworkChangesReachListeners) {
  Fixture f;
  std::vector<bool> heard;
  Subscription s = f.app->on_network_changed([&](App& app, bool available) {
    EXPECT_EQ(app.network_available(), available);
    heard.push_back(available);
  });
  EXPECT_TRUE(f.app->network_available());
  f.backend->set_network(false);
  f.backend->set_network(true);
  EXPECT_EQ(heard, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace fw::testing
