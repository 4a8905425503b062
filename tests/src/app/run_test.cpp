#include "src/app/run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "framework/core/app_state.hpp"
#include "src/config/build_settings.hpp"
#include "src/shell/settings_window.hpp"
#include "src/shell/global_shortcut.hpp"
#include "tests/common/page_calls.hpp"
#include "tests/src/harness.hpp"

namespace velvix {
namespace {

using testing::Harness;
using testing::TempDir;

// The program's folders, as the harness keeps them: inside a fresh temporary folder.
std::shared_ptr<TempDir> fresh_home() {
  auto home = std::make_shared<TempDir>("velvix-home");
  setenv("XDG_CONFIG_HOME", (home->path() / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home->path() / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home->path() / "cache").c_str(), 1);
  return home;
}

struct Deferred {
  std::shared_ptr<TempDir> home = fresh_home();
  fw::headless::HeadlessBackend* backend = nullptr;
  std::optional<fw::App> app;
  std::string setup_stderr;

  explicit Deferred(const std::function<void(fw::headless::HeadlessBackend&)>& prepare = {}) {
    auto b = std::make_unique<fw::headless::HeadlessBackend>();
    backend = b.get();
    if (prepare) prepare(*backend);
    auto built = make_builder(std::move(b), ShellStart::after_first_page).build(config::generate_context());
    EXPECT_TRUE(built.has_value());
    app = *built;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(app->run());
    setup_stderr = ::testing::internal::GetCapturedStderr();
  }
  // The shell's steps among the requests so far.
  std::vector<std::string> shell_steps() const {
    std::vector<std::string> ops;
    for (const auto& r : backend->requests())
      if (r.op == "set_app_menu" || r.op == "register_hotkey" || r.op == "create_tray") ops.push_back(r.op);
    return ops;
  }
};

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
  // The bridge comes first, then the plugins' scripts (the developer-tools chord among them).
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
// of it), or for a few seconds when no page comes; it starts once, and after the shortcut and the
// tray also when they wait for the page too.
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
         b.fail_load("main", fw::LoadFailure{"http://localhost:3000/api/go/dashboard", fw::LoadFailureKind::offline, "offline"});
       },
       [](auto& b) { b.page_loaded("main", "http://localhost:3000/api/go/dashboard"); }},
      {"the main window's page, at once", [](auto&) {},
       [](auto& b) { b.page_loaded("main", "http://localhost:3000/api/go/dashboard"); }},
      {"no page at all", [](auto& b) { b.advance(std::chrono::milliseconds(4900)); },
       [](auto& b) { b.advance(std::chrono::milliseconds(100)); }},
  };
  for (const ShellStart shell : {ShellStart::at_once, ShellStart::after_first_page})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(shell == ShellStart::at_once ? "shell at once" : "shell after the first page");
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto trays_when_asked = std::make_shared<std::atomic<std::size_t>>(0);
    fw::headless::HeadlessBackend* backend = nullptr;
    Updater::Seams seams;
    seams.clients = [asked, trays_when_asked, &backend](const support::http::ClientOptions&)
        -> support::Result<std::unique_ptr<support::http::Client>> {
      *trays_when_asked = backend->trays().size();  // the main thread waits in settle() meanwhile
      ++*asked;
      return support::fail("offline");
    };
    seams.log = [](std::string_view) {};
    Updater::set_default_seams(seams);
    std::optional<Harness> harness;
    std::optional<Deferred> deferred;
    fw::App* app = nullptr;
    if (shell == ShellStart::at_once) {
      harness.emplace();
      backend = harness->backend;
      app = &*harness->app;
    } else {
      deferred.emplace();
      backend = deferred->backend;
      app = &*deferred->app;
    }
    seams.check_at_start = false;
    Updater::set_default_seams(seams);

    // Whatever the runtime had to do is done once both of its workers have met here.
    const auto settle = [&] { testing::drain_runtime(*app, *backend); };
    c.before(*backend);
    settle();
    EXPECT_EQ(asked->load(), 0);
    c.then(*backend);
    settle();
    settle();
    EXPECT_EQ(asked->load(), 1);
    EXPECT_EQ(trays_when_asked->load(), 1u);
    // Once only: a later page, the end of the wait.
    backend->page_loaded("main", "http://localhost:3000/api/go/inbox");
    backend->advance(std::chrono::milliseconds(10000));
    settle();
    EXPECT_EQ(asked->load(), 1);
  }
}

// The main window is first shown with the application menu in it, at the size restored for it: a
// window mapped before its menu bar is there grows by the bar afterwards, and is first seen short.
TEST(Startup, TheMainWindowIsShownOnceItHasItsMenuBar) {
  for (const auto shell : {ShellStart::at_once, ShellStart::after_first_page}) {
    const auto home = fresh_home();
    auto b = std::make_unique<fw::headless::HeadlessBackend>();
    auto* backend = b.get();
    auto app = make_builder(std::move(b), shell).build(config::generate_context());
    ASSERT_TRUE(app.has_value());
    (void)testing::stderr_of([&] { EXPECT_TRUE(app->run()); });
    std::vector<std::string> steps;
    for (const auto& r : backend->requests())
      if (r.op == "set_app_menu" || (r.op == "show" && r.label == "main")) steps.push_back(r.op);
    EXPECT_EQ(steps, (std::vector<std::string>{"set_app_menu", "show"}));
  }
}

// On a desktop the shortcut and the tray wait for the main window's first page (or a failed
// load, or shell_wait); then they come in their order, once, and the update check after them.
TEST(Startup, ShortcutAndTrayFollowTheFirstPage) {
  using Steps = std::vector<std::string>;
  const Steps menu_only = {"set_app_menu"};
  const Steps all = {"set_app_menu", "register_hotkey", "create_tray"};
  struct Case {
    const char* name;
    std::function<void(fw::headless::HeadlessBackend&)> before;  // what must not bring them
    std::function<void(fw::headless::HeadlessBackend&)> then;    // what brings them
  };
  const Case cases[] = {
      {"the main window's page",
       [](auto& b) {
         b.advance(shell_wait - std::chrono::milliseconds(1));
         b.page_loaded("settings", "http://localhost:3000/api/go/settings");  // no such window
         b.fail_load("settings", fw::LoadFailure{});
       },
       [](auto& b) { b.page_loaded("main", "http://localhost:3000/api/go/dashboard"); }},
      {"a failed load of the main window", [](auto&) {},
       [](auto& b) { b.fail_load("main", fw::LoadFailure{}); }},
      {"no page at all", [](auto& b) { b.advance(shell_wait - std::chrono::milliseconds(1)); },
       [](auto& b) { b.advance(std::chrono::milliseconds(1)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deferred d;
    EXPECT_EQ(d.setup_stderr, "[velvix-desktop] main window url = http://localhost:3000/api/go/dashboard\n");
    EXPECT_EQ(d.shell_steps(), menu_only);
    (void)testing::stderr_of([&] { c.before(*d.backend); });
    EXPECT_EQ(d.shell_steps(), menu_only);
    EXPECT_EQ(testing::stderr_of([&] { c.then(*d.backend); }), "");
    EXPECT_EQ(d.shell_steps(), all);
    EXPECT_EQ(d.backend->hotkeys(), std::vector<fw::HotKey>{make_velvix_shortcut()});
    EXPECT_EQ(d.backend->trays().count("velvix-tray"), 1u);
    // Once only: later pages, failed loads, the end of the wait.
    (void)testing::stderr_of([&] {
      d.backend->page_loaded("main", "http://localhost:3000/api/go/inbox");
      d.backend->fail_load("main", fw::LoadFailure{});
      d.backend->advance(std::chrono::milliseconds(10000));
    });
    EXPECT_EQ(d.shell_steps(), all);
    EXPECT_FALSE(d.backend->quit_called());
  }
}

// What the late steps write: a refused shortcut is one line and the tray still comes; no session
// bus costs the tray icon and one line; neither stops the program.
TEST(Startup, LateShortcutAndTrayProblemsAreLinesOnly) {
  struct Case {
    const char* name;
    std::function<void(fw::headless::HeadlessBackend&)> prepare;
    std::string lines;
    std::size_t trays;
  };
  const Case cases[] = {
      {"shortcut taken", [](auto& b) { b.fail("register_hotkey", "HotKey already registered"); },
       "[velvix-desktop] failed to register Cmd+Shift+P: HotKey already registered\n", 1},
      {"no session bus",
       [](auto& b) {
         b.fail("create_tray", "Could not connect: No such file or directory");
         b.set_session_bus(false);
       },
       "[velvix-desktop] running without a tray icon: no session bus (Could not connect: No such file or "
       "directory)\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deferred d(c.prepare);
    EXPECT_EQ(testing::stderr_of([&] { d.backend->page_loaded("main", "http://localhost:3000/api/go/dashboard"); }),
              c.lines);
    EXPECT_EQ(d.backend->requests("create_tray").size(), 1u);
    EXPECT_EQ(d.backend->trays().size(), c.trays);
    EXPECT_FALSE(d.backend->quit_called());
  }
}

// A refused tray icon stops the program with the same lines and status whether the setup built it
// at once or after the window was there; later, through the orderly exit, so the plugins' exit
// hooks still save what they hold (here the window state, which nothing else writes so early).
TEST(StartupDeathTest, ARefusedTrayEndsTheProgramTheSameWayAtOnceOrLater) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto home = fresh_home();
  const std::string lines = "[velvix-desktop] main window url = http://localhost:3000/api/go/dashboard\n"
                            "error while running Velvix desktop: setup failed: name refused\n";
  const auto refusing = [] {
    auto b = std::make_unique<fw::headless::HeadlessBackend>();
    b->fail("create_tray", "name refused");
    return b;
  };
  EXPECT_EXIT(run_with(refusing(), ShellStart::at_once), ::testing::ExitedWithCode(101), ::testing::Eq(lines));
  const auto state_file = home->path() / "config" / "ai.korvane.velvix" / ".window-state.json";
  std::filesystem::remove(state_file);
  EXPECT_EXIT(
      {
        auto b = refusing();
        auto* backend = b.get();
        auto app = make_builder(std::move(b), ShellStart::after_first_page).build(config::generate_context());
        if (!app || !app->run()) std::_Exit(1);
        backend->page_loaded("main", "http://localhost:3000/api/go/dashboard");
        const bool saved = std::filesystem::exists(state_file);
        std::_Exit(backend->quit_called() && saved ? fw::detail::state_of(*app).exit.code : 2);
      },
      ::testing::ExitedWithCode(101), ::testing::Eq(lines));
}

TEST(Startup, ContextIsBuiltOnItsOwnThread) {
  fw::Context c = build_context_on_thread();
  EXPECT_EQ(c.identifier, "ai.korvane.velvix");
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
}

}  // namespace
}  // namespace velvix
