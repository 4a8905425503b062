// The window-state plugin in the assembled program on the headless backend: restore before the
// first show, the tray-host rule, tracking, and the file written on every quit path.
#include "src/persistence/window_state_plugin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "src/persistence/window_state.hpp"
#include "tests/src/harness.hpp"

namespace velvix {
namespace {

namespace ps = velvix::persistence;
namespace stdfs = std::filesystem;
using fw::headless::HeadlessBackend;
using fw::headless::Request;
using testing::Harness;
using testing::TempDir;
using testing::workspace_page;

stdfs::path state_file(const TempDir& home) {
  return home.path() / "config" / "ai.korvane.velvix" / ".window-state.json";
}

void write_states(const TempDir& home, const ps::WindowStates& states) {
  stdfs::create_directories(state_file(home).parent_path());
  std::ofstream(state_file(home)) << ps::serialize_window_states(states);
}

ps::WindowStates read_states(const TempDir& home) {
  std::ifstream in(state_file(home));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto states = ps::parse_window_states(text);
  EXPECT_TRUE(states.has_value()) << text;
  return states.value_or(ps::WindowStates{});
}

// The requests made for window `label`, as "op arg" (the address of a new window left out).
std::vector<std::string> requests_of(const HeadlessBackend& b, const std::string& label) {
  std::vector<std::string> out;
  for (const Request& r : b.requests()) {
    if (r.label != label || r.op == "info" || r.op == "url") continue;
    out.push_back(r.arg.empty() || r.op == "create_window" ? r.op : r.op + " " + r.arg);
  }
  return out;
}

ps::WindowRecord record(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
  return {.width = w, .height = h, .x = x, .y = y, .prev_x = 0, .prev_y = 0};
}

void open_settings(Harness& h) { ASSERT_TRUE(h.call("open_settings", {}, workspace_page).ok); }

TEST(WindowStatePlugin, TheSettingsWindowIsPlacedBeforeItIsFirstShown) {
  auto home = std::make_shared<TempDir>();
  ps::WindowRecord settings = record(900, 640, 300, 200);
  settings.decorated = false;
  write_states(*home, {{"settings", settings}});
  Harness h(home);
  open_settings(h);
  EXPECT_EQ(requests_of(*h.backend, "settings"),
            (std::vector<std::string>{"create_window", "set_decorations false", "set_position 300,200",
                                      "set_size 900x640", "set_fullscreen false", "show", "set_focus"}));
}

TEST(WindowStatePlugin, AMaximisedWindowIsPlacedWhereItWasBeforeThenMaximised) {
  auto home = std::make_shared<TempDir>();
  ps::WindowRecord settings = record(900, 640, 0, 0);
  settings.prev_x = 250;
  settings.prev_y = 120;
  settings.maximized = true;
  write_states(*home, {{"settings", settings}});
  Harness h(home);
  open_settings(h);
  EXPECT_EQ(requests_of(*h.backend, "settings"),
            (std::vector<std::string>{"create_window", "set_decorations true", "set_position 250,120",
                                      "set_size 900x640", "maximize", "set_fullscreen false", "show", "set_focus"}));
}

TEST(WindowStatePlugin, TheMainWindowIsRestoredAtStart) {
  auto home = std::make_shared<TempDir>();
  write_states(*home, {{"main", record(1440, 900, 100, 50)}});
  Harness h(home);
  const fw::headless::FakeWindow* main = h.backend->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->size, (fw::Size{1440, 900}));
  EXPECT_EQ(main->position, (fw::Position{100, 50}));
  EXPECT_TRUE(main->visible);
}

// A saved rectangle is placed only where a monitor holds one of its corners; its size comes back
// wherever it was.
TEST(WindowStatePlugin, MonitorsDecideWhetherThePositionIsRestored) {
  const std::vector<fw::Monitor> two{
      {"left", {-1920, 0}, {1920, 1080}, {-1920, 0}, {1920, 1040}, 1.0, false},
      {"primary", {0, 0}, {2560, 1440}, {0, 0}, {2560, 1400}, 1.0, true},
  };
  struct Case {
    const char* what;
    ps::WindowRecord saved;
    std::vector<fw::Monitor> monitors;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"on the monitor left of the primary", record(800, 600, -1500, 100), two,
       {"create_window", "set_decorations true", "set_position -1500,100", "set_size 800x600", "set_fullscreen false",
        "show", "set_focus"}},
      {"spanning both monitors", record(800, 600, -400, 100), two,
       {"create_window", "set_decorations true", "set_position -400,100", "set_size 800x600", "set_fullscreen false",
        "show", "set_focus"}},
      {"that monitor unplugged", record(800, 600, -1500, 100), {two[1]},
       {"create_window", "set_decorations true", "set_size 800x600", "set_fullscreen false", "show", "set_focus"}},
      {"no monitor reported", record(800, 600, 10, 10), {},
       {"create_window", "set_decorations true", "set_size 800x600", "set_fullscreen false", "show", "set_focus"}},
  };
  for (const Case& c : cases) {
    auto home = std::make_shared<TempDir>();
    write_states(*home, {{"settings", c.saved}});
    Harness h(home, [&](HeadlessBackend& b) { b.set_monitors(c.monitors); });
    open_settings(h);
    EXPECT_EQ(requests_of(*h.backend, "settings"), c.expected) << c.what;
  }
}

// Hidden at the last quit: the main window stays hidden only when a tray icon can bring it back.
TEST(WindowStatePlugin, AHiddenMainWindowIsShownWithoutATrayHost) {
  for (const bool tray_host : {true, false}) {
    auto home = std::make_shared<TempDir>();
    ps::WindowRecord main = record(1000, 700, 40, 30);
    main.visible = false;
    write_states(*home, {{"main", main}, {"settings", main}});
    Harness h(home, [&](HeadlessBackend& b) { b.set_tray_host(tray_host); });
    EXPECT_EQ(h.backend->window("main")->visible, !tray_host) << "tray host " << tray_host;
    EXPECT_EQ(h.backend->window("main")->size, (fw::Size{1000, 700}));
    // The settings window is not the one the tray brings back: its record decides.
    open_settings(h);
    EXPECT_FALSE(h.backend->window("settings")->visible) << "tray host " << tray_host;
  }
}

// A Wayland session: windows cannot be placed and report no real place. Size, maximised and
// full-screen come back; the position is neither applied nor recorded, so the x and y an X11
// session wrote stay in the file for the next X11 session.
TEST(WindowStatePlugin, WithoutRealPositionsTheRecordKeepsItsPlace) {
  auto home = std::make_shared<TempDir>();
  ps::WindowRecord main = record(1000, 700, 40, 30);
  main.prev_x = 7;
  main.prev_y = 9;
  write_states(*home, {{"main", main}});
  Harness h(home, [](HeadlessBackend& b) { b.set_window_positions_known(false); });
  const fw::headless::FakeWindow* window = h.backend->window("main");
  EXPECT_EQ(window->size, (fw::Size{1000, 700}));
  EXPECT_EQ(window->position, (fw::Position{0, 0}));  // not placed
  auto w = h.app->get_window("main");
  auto* plugin = h.app->plugin<WindowState>();
  ASSERT_TRUE(w && plugin);
  using Kind = fw::WindowEvent::Kind;
  ASSERT_TRUE(w->set_size({900, 600}));
  plugin->window_event(*w, {Kind::moved, {0, 0}});
  plugin->window_event(*w, {Kind::resized, {}, {900, 600}});
  h.backend->advance(std::chrono::milliseconds(150));
  ASSERT_TRUE(w->set_fullscreen(true));
  h.backend->choose_quit();
  EXPECT_EQ(read_states(*home).at("main"), (ps::WindowRecord{900, 600, 40, 30, 7, 9, false, true, true, true}));
}

// A record first made where windows have no place (Wayland) has no position either: a later X11
// session does not apply the x and y it holds, until it has learnt one of its own. The file says so
// in a field only such records carry.
TEST(WindowStatePlugin, APositionFirstRecordedUnderWaylandIsNotAppliedUnderX11) {
  auto home = std::make_shared<TempDir>();
  const auto text = [&] {
    std::ifstream in(state_file(*home));
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  {
    Harness h(home, [](HeadlessBackend& b) { b.set_window_positions_known(false); });
    open_settings(h);
    h.backend->choose_quit();
  }
  ASSERT_TRUE(read_states(*home).contains("settings"));
  EXPECT_FALSE(read_states(*home).at("settings").placed);
  EXPECT_NE(text().find("\"placed\": false"), std::string::npos) << text();

  Harness h(home);
  open_settings(h);
  const std::vector<std::string> requests = requests_of(*h.backend, "settings");
  EXPECT_EQ(std::ranges::count_if(requests, [](const std::string& r) { return r.starts_with("set_position"); }), 0)
      << ::testing::PrintToString(requests);
  auto w = h.app->get_window("settings");
  auto* plugin = h.app->plugin<WindowState>();
  ASSERT_TRUE(w && plugin);
  h.backend->advance(std::chrono::milliseconds(150));  // the restore has settled
  ASSERT_TRUE(w->set_position({410, 220}));           // the user moves it
  plugin->window_event(*w, {fw::WindowEvent::Kind::moved, {410, 220}});
  h.backend->advance(std::chrono::milliseconds(150));
  EXPECT_TRUE(plugin->cache().record("settings")->placed);
  h.backend->choose_quit();
  const ps::WindowRecord saved = read_states(*home).at("settings");
  EXPECT_TRUE(saved.placed);
  EXPECT_EQ((std::pair{saved.x, saved.y}), (std::pair{410, 220}));
  EXPECT_EQ((std::pair{saved.prev_x, saved.prev_y}), (std::pair{410, 220}));  // none learnt before it
  EXPECT_EQ(text().find("placed"), std::string::npos) << text();
}

TEST(WindowStatePlugin, AFirstStartKeepsTheConfiguredWindowAndWritesItsRecordAtExit) {
  Harness h;
  EXPECT_FALSE(stdfs::exists(state_file(*h.home)));
  const fw::headless::FakeWindow configured = *h.backend->window("main");
  EXPECT_TRUE(configured.visible);
  h.backend->choose_quit();
  const ps::WindowStates saved = read_states(*h.home);
  ASSERT_TRUE(saved.contains("main"));
  EXPECT_EQ(saved.at("main").width, configured.size.width);
  EXPECT_EQ(saved.at("main").height, configured.size.height);
  EXPECT_TRUE(saved.at("main").visible);
}

// Where a window settles is recorded once its events have been quiet for a moment: the window
// system reports a state after or before the geometry that goes with it, and a maximise in steps.
// A maximised or minimised window keeps its last normal size; a maximise counts as one move, so
// the place it came from is prev_x, prev_y, where it returns at the next start, maximised.
TEST(WindowStatePlugin, TracksWhereTheWindowSettlesAndSavesItWithTheStatesAtExit) {
  Harness h;
  auto* plugin = h.app->plugin<WindowState>();
  ASSERT_TRUE(plugin);
  auto main = h.app->get_window("main");
  ASSERT_TRUE(main);
  using Kind = fw::WindowEvent::Kind;
  // The system moves or sizes the window and says so; the event's own numbers are not trusted.
  auto system = [&](std::optional<fw::Position> to, std::optional<fw::Size> size) {
    if (to) {
      ASSERT_TRUE(main->set_position(*to));
      plugin->window_event(*main, {Kind::moved, *to});
    }
    if (size) {
      ASSERT_TRUE(main->set_size(*size));
      plugin->window_event(*main, {Kind::resized, {}, *size});
    }
  };
  const auto quiet = std::chrono::milliseconds(150);

  system(fw::Position{120, 90}, std::nullopt);  // dragged: many moves, one place
  system(fw::Position{170, 120}, std::nullopt);
  system(fw::Position{200, 150}, fw::Size{1280, 720});
  h.backend->advance(quiet - std::chrono::milliseconds(1));
  EXPECT_EQ(plugin->cache().record("main")->x, 0);  // still moving
  h.backend->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(plugin->cache().record("main"), (ps::WindowRecord{1280, 720, 200, 150, 0, 0, false, true, true, false}));

  // Maximised in two steps, the size reported before the state.
  system(fw::Position{-1, -1}, fw::Size{1920, 1040});
  ASSERT_TRUE(main->maximize());
  system(fw::Position{0, 0}, std::nullopt);
  h.backend->advance(quiet);
  EXPECT_EQ(plugin->cache().record("main"), (ps::WindowRecord{1280, 720, 0, 0, 200, 150, false, true, true, false}));
  h.backend->choose_quit();
  EXPECT_EQ(read_states(*h.home).at("main"), (ps::WindowRecord{1280, 720, 0, 0, 200, 150, true, true, true, false}));

  // The next start puts it where it was before it was maximised, at its size, then maximises it.
  Harness again(h.home);
  const fw::headless::FakeWindow* restored = again.backend->window("main");
  EXPECT_TRUE(restored->maximized);
  EXPECT_TRUE(restored->visible);
  EXPECT_TRUE(restored->focused);
  EXPECT_EQ(restored->position, (fw::Position{200, 150}));
  EXPECT_EQ(restored->size, (fw::Size{1280, 720}));

  auto main2 = again.app->get_window("main");
  auto* plugin2 = again.app->plugin<WindowState>();
  again.backend->advance(quiet);  // the restore has settled; what follows is the user's
  ASSERT_TRUE(main2->unmaximize());
  ASSERT_TRUE(main2->set_size({1000, 600}));
  plugin2->window_event(*main2, {Kind::resized, {}, {1000, 600}});
  again.backend->advance(quiet);
  EXPECT_EQ(plugin2->cache().record("main")->width, 1000u);
  // A full-screen window's place and size are the monitor's.
  ASSERT_TRUE(main2->set_fullscreen(true));
  ASSERT_TRUE(main2->set_position({0, 0}));
  ASSERT_TRUE(main2->set_size({1920, 1080}));
  plugin2->window_event(*main2, {Kind::resized, {}, {1920, 1080}});
  again.backend->advance(quiet);
  EXPECT_EQ(plugin2->cache().record("main")->width, 1000u);
  EXPECT_EQ(plugin2->cache().record("main")->x, 200);
}

TEST(WindowStatePlugin, AMinimisedWindowKeepsItsLastNormalSizeAndPlace) {
  Harness h;
  auto main = h.app->get_window("main");
  ASSERT_TRUE(main->set_position({333, 222}));
  ASSERT_TRUE(main->set_size({1111, 777}));
  h.backend->user_close("main");  // captured on close; the program ends with its last window
  ASSERT_TRUE(h.backend->quit_called());
  EXPECT_EQ(read_states(*h.home).at("main"), (ps::WindowRecord{1111, 777, 333, 222, 0, 0, false, true, true, false}));

  // Moved, then minimised before its events went quiet, then the program ends at once: the place
  // it had before it was minimised is kept.
  Harness again(h.home);
  again.backend->advance(std::chrono::milliseconds(150));  // the restore has settled
  auto main2 = again.app->get_window("main");
  auto* plugin = again.app->plugin<WindowState>();
  using Kind = fw::WindowEvent::Kind;
  ASSERT_TRUE(main2->set_position({444, 333}));
  plugin->window_event(*main2, {Kind::moved, {444, 333}});
  ASSERT_TRUE(main2->minimize());
  ASSERT_TRUE(main2->set_position({-32000, -32000}));
  ASSERT_TRUE(main2->set_size({160, 28}));
  plugin->window_event(*main2, {Kind::moved, {-32000, -32000}});
  plugin->window_event(*main2, {Kind::resized, {}, {160, 28}});
  again.backend->choose_quit();
  EXPECT_EQ(read_states(*again.home).at("main"),
            (ps::WindowRecord{1111, 777, 444, 333, 333, 222, false, true, true, false}));
}

// Saved maximised on a second monitor that is gone at the next start: the window comes back
// maximised on the first one. The moves the window system reports for that restore are not the
// user's: they never reach the record, so the start after places it on a monitor that exists
// (not at the missing monitor's place, as prev_x/prev_y paired with a first-monitor x/y would).
TEST(WindowStatePlugin, EventsOfARestoreAreNeverRecorded) {
  auto home = std::make_shared<TempDir>();
  ps::WindowRecord saved = record(1280, 720, 1920, 0);  // maximised on the monitor right of the first
  saved.prev_x = 2100;
  saved.prev_y = 150;
  saved.maximized = true;
  write_states(*home, {{"main", saved}});
  using Kind = fw::WindowEvent::Kind;
  const auto quiet = std::chrono::milliseconds(150);
  {
    Harness h(home);  // one monitor, 1920x1080 at 0,0
    const fw::headless::FakeWindow* w = h.backend->window("main");
    ASSERT_TRUE(w->maximized);
    auto main = h.app->get_window("main");
    auto* plugin = h.app->plugin<WindowState>();
    // The window system maximises it on the first monitor, in steps, some of them late.
    ASSERT_TRUE(main->set_position({0, 0}));
    plugin->window_event(*main, {Kind::moved, {0, 0}});
    h.backend->advance(quiet - std::chrono::milliseconds(1));
    ASSERT_TRUE(main->set_size({1920, 1040}));
    plugin->window_event(*main, {Kind::resized, {}, {1920, 1040}});
    plugin->window_event(*main, {Kind::moved, {0, 0}});
    h.backend->advance(quiet * 4);
    EXPECT_EQ(plugin->cache().record("main"), saved);
    h.backend->choose_quit();
  }
  EXPECT_EQ(read_states(*home).at("main"), saved);
  Harness again(home);
  const fw::headless::FakeWindow* w = again.backend->window("main");
  EXPECT_TRUE(w->maximized);
  EXPECT_GE(w->position.x, 0);
  EXPECT_LT(w->position.x, 1920);
  EXPECT_GE(w->position.y, 0);
  EXPECT_LT(w->position.y, 1080);
}

// Closed and opened again in the same run, the settings window comes back from its record.
TEST(WindowStatePlugin, TheSettingsWindowReopensWhereItWasClosed) {
  Harness h;
  open_settings(h);
  auto settings = h.app->get_window("settings");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(settings->set_position({640, 360}));
  ASSERT_TRUE(settings->set_size({700, 500}));
  h.backend->user_close("settings");
  ASSERT_FALSE(h.backend->window("settings"));
  h.backend->clear_requests();
  open_settings(h);
  EXPECT_EQ(h.backend->window("settings")->position, (fw::Position{640, 360}));
  EXPECT_EQ(h.backend->window("settings")->size, (fw::Size{700, 500}));
  h.backend->choose_quit();
  EXPECT_EQ(read_states(*h.home).at("settings").x, 640);
}

// The tray's Quit and an exit prepared by the update installation save as the menu's Exit does.
TEST(WindowStatePlugin, EveryQuitPathWritesTheFile) {
  const std::vector<std::pair<const char*, std::function<void(Harness&)>>> paths{
      {"tray quit", [](Harness& h) { h.backend->choose_tray_item("velvix-tray", "tray_quit"); h.backend->pump(); }},
      {"app exit", [](Harness& h) { h.app->exit(0); }},
      {"prepared exit", [](Harness& h) { EXPECT_TRUE(h.app->prepare_exit()); }},
  };
  for (const auto& [what, quit] : paths) {
    Harness h;
    ASSERT_TRUE(h.app->get_window("main")->set_position({77, 66}));
    quit(h);
    ASSERT_TRUE(stdfs::exists(state_file(*h.home))) << what;
    EXPECT_EQ(read_states(*h.home).at("main").x, 77) << what;
  }
}

// An update installation saves before it would end the process; when it fails, the program runs on
// and what happens afterwards is saved at the real exit.
TEST(WindowStatePlugin, AfterTheSaveOfAFailedInstallationTheExitStillSaves) {
  Harness h;
  ASSERT_TRUE(h.app->get_window("main")->set_position({77, 66}));
  ASSERT_TRUE(h.app->prepare_exit());
  EXPECT_EQ(read_states(*h.home).at("main").x, 77);
  ASSERT_TRUE(h.app->get_window("main")->set_position({88, 66}));
  h.backend->choose_quit();
  EXPECT_EQ(read_states(*h.home).at("main").x, 88);
}

// A record with a field missing makes the whole file unusable: every window starts as configured,
// and the exit writes a complete file again.
TEST(WindowStatePlugin, AFileWithAnIncompleteRecordIsIgnoredAndRewritten) {
  auto home = std::make_shared<TempDir>();
  stdfs::create_directories(state_file(*home).parent_path());
  std::ofstream(state_file(*home))
      << R"({"main": {"height": 500, "x": 5, "y": 5, "prev_x": 0, "prev_y": 0, "maximized": false,)"
         R"( "visible": true, "decorated": true, "fullscreen": false},)"
         R"( "settings": {"width": 900, "height": 640, "x": 300, "y": 200, "prev_x": 0, "prev_y": 0,)"
         R"( "maximized": true, "visible": true, "decorated": true, "fullscreen": false}})";
  Harness h(home);
  EXPECT_FALSE(h.backend->window("main")->maximized);
  EXPECT_EQ(h.backend->window("main")->position, (fw::Position{0, 0}));
  h.backend->choose_quit();
  const ps::WindowStates saved = read_states(*home);
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved.contains("main"));
}

TEST(WindowStatePlugin, TheFileFollowsXdgConfigHomeAndFallsBackToDotConfig) {
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_config = old_config ? old_config : "";
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";

  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  EXPECT_EQ(window_state_file("ai.korvane.velvix"), stdfs::path("/xdg/config/ai.korvane.velvix/.window-state.json"));
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(window_state_file("ai.korvane.velvix"),
            stdfs::path("/home/someone/.config/ai.korvane.velvix/.window-state.json"));
  unsetenv("HOME");
  EXPECT_EQ(window_state_file("ai.korvane.velvix"), std::nullopt);

  setenv("HOME", saved_home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
}

// The state file cannot be written (a file stands where the configuration folder should be): the
// program still ends normally and says nothing.
TEST(WindowStatePlugin, AFailedSaveIsSilent) {
  auto home = std::make_shared<TempDir>();
  std::ofstream(home->path() / "config") << "not a folder";
  Harness h(home);
  ASSERT_TRUE(h.app->get_window("main")->set_position({99, 99}));
  const std::string err = testing::stderr_of([&] { h.backend->choose_quit(); });
  EXPECT_TRUE(h.backend->quit_called());
  EXPECT_EQ(err, "");
  EXPECT_TRUE(stdfs::is_regular_file(home->path() / "config"));
}

}  // namespace
}  // namespace velvix
