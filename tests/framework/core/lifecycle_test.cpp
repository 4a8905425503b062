// What a plugin relies on across an application's life: hooks in order (placed before shown,
// exit with the windows still there, also when prepared from a worker), timers on the fake clock,
// listener subscriptions, typed lookup, and work still on the runtime at exit.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fixture.hpp"

namespace fw::testing {
namespace {

using namespace std::chrono_literals;

// Places every window before it is shown and keeps "settings" hidden; records what it saw.
class Placer final : public Plugin {
 public:
  std::vector<std::string>* log = nullptr;
  std::string_view name() const override { return "placer"; }
  void window_ready(Window& window, bool& show) override {
    (void)window.set_size({800, 600});
    log->push_back("ready " + window.label());
    if (window.label() == "settings") show = false;
  }
  void save(App& app) override {
    std::string seen = "save";
    for (const std::string& l : app.window_labels()) seen += " " + l;
    log->push_back(seen);
  }
  void exit(App& app) override {
    std::string seen = "exit";
    for (const std::string& l : app.window_labels()) seen += " " + l;
    log->push_back(seen);
  }
};

std::vector<std::unique_ptr<Plugin>> placer(std::vector<std::string>& log) {
  auto p = std::make_unique<Placer>();
  p->log = &log;
  std::vector<std::unique_ptr<Plugin>> v;
  v.push_back(std::move(p));
  return v;
}

std::vector<std::string> ops_of(const headless::HeadlessBackend& b, const std::string& label) {
  std::vector<std::string> out;
  for (const headless::Request& r : b.requests())
    if (r.label == label && r.op != "info") out.push_back(r.op);
  return out;
}

TEST(Lifecycle, WindowsArePlacedBeforeTheyAreShownAndAHookMayKeepOneHidden) {
  std::vector<std::string> log;
  Fixture f({}, {}, placer(log));
  f.backend->clear_requests();
  WindowConfig extra;
  extra.label = "extra";
  extra.url = "x";
  ASSERT_TRUE(f.app->create_window(extra).has_value());
  EXPECT_EQ(ops_of(*f.backend, "extra"), (std::vector<std::string>{"create_window", "set_size", "show", "set_focus"}));
  EXPECT_TRUE(f.backend->window("extra")->visible);
  // "settings" (made by the fixture) was placed and never shown.
  EXPECT_FALSE(f.backend->window("settings")->visible);
  EXPECT_EQ(log, (std::vector<std::string>{"ready main", "ready settings", "ready extra"}));
  EXPECT_NE(f.app->plugin<Placer>(), nullptr);
}

TEST(Lifecycle, AWorkerAboutToEndTheProcessSavesAndTheRealExitStillRunsOnce) {
  std::vector<std::string> log;
  Fixture f({}, {}, placer(log));
  log.clear();
  // A worker prepares the exit (an update about to end the process): the save hooks run on the
  // main thread while the worker waits. The installation fails, the program runs on and is
  // prepared again; then the user quits: the exit hooks run, once.
  for (int round = 0; round < 2; ++round) {
    auto prepared = std::async(std::launch::async, [&] { return f.app->prepare_exit(10s); });
    while (prepared.wait_for(1ms) != std::future_status::ready) f.backend->pump();
    EXPECT_TRUE(prepared.get());
  }
  EXPECT_TRUE(f.app->get_window("main").has_value());  // nothing closed
  f.backend->choose_quit();
  f.backend->choose_quit();
  EXPECT_TRUE(f.backend->quit_called());
  EXPECT_EQ(log, (std::vector<std::string>{"save main settings", "save main settings", "exit main settings"}));
}

// The user closing the windows one after the other is an orderly exit too: the exit hooks run
// before the last window is destroyed, so they can still query it (window labels, geometry).
TEST(Lifecycle, ClosingTheLastWindowRunsTheExitHooksWhileItIsStillThere) {
  std::vector<std::string> log;
  Fixture f({}, {}, placer(log));
  log.clear();
  f.backend->user_close("settings");
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(f.backend->quit_called());
  f.backend->user_close("main");
  EXPECT_TRUE(f.backend->quit_called());
  EXPECT_EQ(log, (std::vector<std::string>{"exit main"}));
}

TEST(Lifecycle, HideLeavesAWayBackOrMinimisesInstead) {
  // Hidden, a window comes back only through a tray icon a tray host shows or a global shortcut.
  const struct {
    const char* name;
    bool tray, host, hotkey;
    const char* op;
  } cases[] = {
      {"tray icon shown by a host", true, true, false, "hide"},
      {"global shortcut only", false, false, true, "hide"},
      {"tray icon, no host to show it", true, false, false, "minimize"},
      {"a host, but no tray icon", false, true, false, "minimize"},
      {"neither", false, false, false, "minimize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.backend->set_tray_host(c.host);
    if (c.tray) {
      TrayConfig tray;
      tray.id = "t";
      tray.icon = {1, 1, {0, 0, 0, 255}};
      ASSERT_TRUE(f.app->create_tray(tray, nullptr, nullptr).has_value());
    }
    if (c.hotkey) {
      ASSERT_TRUE(f.app->register_hotkey(HotKey::make(modifiers::super, codes::key_a)).has_value());
    }
    f.backend->clear_requests();
    f.backend->choose_hide("main");
    EXPECT_EQ(ops_of(*f.backend, "main"), std::vector<std::string>{c.op});
  }
  // A tray host that appears later makes Hide hide again.
  Fixture f;
  TrayConfig tray;
  tray.id = "t";
  tray.icon = {1, 1, {0, 0, 0, 255}};
  ASSERT_TRUE(f.app->create_tray(tray, nullptr, nullptr).has_value());
  f.backend->set_tray_host(false);
  f.backend->choose_hide("main");
  EXPECT_TRUE(f.backend->window("main")->minimized);
  EXPECT_TRUE(f.backend->window("main")->visible);
  f.backend->set_tray_host(true);
  f.backend->choose_hide("main");
  EXPECT_FALSE(f.backend->window("main")->visible);
}

TEST(Lifecycle, TimersRestartAndCancelOnTheFakeClock) {
  Fixture f;
  int fired = 0;
  Timer t = f.app->run_after(100ms, [&] { ++fired; });
  f.backend->advance(60ms);
  t.restart();  // the wait starts again: 100 ms from now
  f.backend->advance(60ms);
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(t.pending());
  f.backend->advance(40ms);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(t.pending());
  t.restart(10ms);  // armed again after it fired
  t.cancel();
  f.backend->advance(1s);
  EXPECT_EQ(fired, 1);
  t.restart();
  f.backend->advance(10ms);
  EXPECT_EQ(fired, 2);
}

TEST(Lifecycle, EveryListenerHearsUntilItsSubscriptionEnds) {
  Fixture f;
  std::vector<std::string> heard;
  Subscription a = f.app->on_menu_event([&](App&, const std::string& id) { heard.push_back("a " + id); });
  Subscription b = f.app->on_menu_event([&](App&, const std::string& id) { heard.push_back("b " + id); });
  f.backend->choose_menu_item("x");
  a.end();
  a.end();  // once is enough
  f.backend->choose_menu_item("y");
  EXPECT_EQ(heard, (std::vector<std::string>{"a x", "b x", "b y"}));
  std::vector<std::string> events;
  Subscription w = f.app->on_window_event([&](Window& win, const WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::destroyed) events.push_back(win.label());
  });
  f.backend->user_close("settings");
  EXPECT_EQ(events, (std::vector<std::string>{"settings"}));
}

TEST(Lifecycle, WorkStillRunningWhenTheLastWindowClosesDoesNotHoldTheExit) {
  Fixture f;
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<int>>(0);
  auto queued_ran = std::make_shared<std::atomic<int>>(0);
  // Both workers busy past the exit, each holding the application handle.
  for (int i = 0; i < 2; ++i) {
    f.app->runtime().spawn([held = *f.app, release, started]() mutable {
      ++*started;
      while (!*release) std::this_thread::sleep_for(1ms);
      (void)held.window_labels();
    });
  }
  while (*started < 2) std::this_thread::sleep_for(1ms);
  f.app->runtime().spawn([queued_ran] { ++*queued_ran; });  // never started: dropped at exit
  f.backend->user_close("settings");
  f.backend->user_close("main");
  EXPECT_TRUE(f.backend->quit_called());
  *release = true;
  f.app->runtime().spawn([queued_ran] { ++*queued_ran; });  // after the exit: not taken
  EXPECT_EQ(*queued_ran, 0);
}

}  // namespace
}  // namespace fw::testing
