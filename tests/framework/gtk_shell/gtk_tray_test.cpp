// The tray icon as a desktop's tray host sees it: a fake StatusNotifierWatcher on the test's
// session bus reads the item and its menu, clicks the icon and chooses a menu item.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/backends/gtk/gtk_tray.hpp"
#include "tests/framework/gtk_shell/shell_test_support.hpp"

namespace {

using fw::MenuEntry;
using fw::TrayEvent;
using fw::gtk::Tray;
using nlohmann::json;
using namespace shell_test;

// Shared by the tests below, whose expected ids, labels, pixels and byte counts follow from these
// values.
fw::TrayConfig tray_config() {
  fw::TrayConfig c;
  c.id = "demo-tray";
  c.title = "Demo";
  c.tooltip = "Demo — Workspace";
  // Every byte differs, so a wrong channel order shows: RGBA 1, 2, 3, 4 must reach the host as
  // ARGB 4, 1, 2, 3.
  c.icon = {2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};  // two pixels, RGBA
  c.icon_as_template = true;
  const MenuEntry separator = MenuEntry::separator();
  c.menu = {MenuEntry::item("tray_open", "Open Demo"), separator,
            MenuEntry::item("tray_dashboard", "Dashboard"), MenuEntry::item("tray_my_issues", "My Issues"),
            MenuEntry::item("tray_inbox", "Notifications"), separator, MenuEntry::item("tray_quit", "Quit Demo")};
  return c;
}

// The choice is given by label, not id: "Notifications" comes back to the host as tray_inbox. The
// program starts at once and needs the GTK loop to run for its calls to be answered.
std::unique_ptr<Program> start_watcher(const std::string& choose) {
  return std::make_unique<Program>(
      std::vector<std::string>{FW_GTK_SHELL_PYTHON, std::string(FW_GTK_SHELL_DIR) + "/fake_watcher.py", choose});
}

// A program that failed has already been reported by finish(), so it becomes an empty object here.
// Malformed output gives a discarded value instead of an exception.
json parse(const std::optional<std::string>& out) {
  if (!out) return json::object();
  return json::parse(*out, nullptr, false);
}

TEST(Tray, ARunningWatcherSeesTheItemItsMenuAndReportsClicksAndChoices) {
  RecordingHost host;
  auto watcher = start_watcher("Notifications");
  // The watcher has to own its name before the tray is created, or this would test the late
  // registration covered by the next test.
  ASSERT_TRUE(wait_for_bus_name("org.kde.StatusNotifierWatcher", true));
  auto tray = Tray::create(tray_config(), host);
  ASSERT_TRUE(tray) << tray.error().text;
  // Waiting runs the GTK loop, which lets the tray answer the watcher's reads and clicks while the
  // script is still going.
  const json report = parse(watcher->finish());
  // A discarded parse result is not an object, so bad output stops the test here, before the
  // properties are indexed.
  ASSERT_TRUE(report.is_object() && report.contains("properties")) << report.dump();

  EXPECT_EQ(report["service"], (*tray)->bus_name());
  // With a start position of 0, rfind can match only at the beginning, so 0 means the name has
  // this prefix, process id included.
  EXPECT_EQ((*tray)->bus_name().rfind("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-", 0), 0u);
  EXPECT_EQ(report["sender_matches"], true);
  const json& p = report["properties"];
  EXPECT_EQ(p["Category"], "ApplicationStatus");
  EXPECT_EQ(p["Id"], "demo-tray");
  EXPECT_EQ(p["Title"], "Demo");
  EXPECT_EQ(p["Status"], "Active");
  EXPECT_EQ(p["ItemIsMenu"], false);
  EXPECT_EQ(p["ToolTip"], json::parse(R"(["", [], "Demo — Workspace", ""])"));
  // ARGB32 in network byte order.
  EXPECT_EQ(p["IconPixmap"], json::parse("[[2, 1, [4, 1, 2, 3, 8, 5, 6, 7]]]"));
  EXPECT_EQ(report["menu"], json::parse(R"(["Open Demo", "---", "Dashboard", "My Issues", "Notifications", "---", "Quit Demo"])"));

  // The script may end before its last choice has been dispatched here, so the loop runs on until
  // one is recorded.
  ASSERT_TRUE(wait_until([&] { return !host.tray_menu.empty(); }));
  EXPECT_EQ(host.tray_menu, (std::vector<std::pair<std::string, std::string>>{{"demo-tray", "tray_inbox"}}));
  // Activate is the left button's release, SecondaryActivate the middle one's; ContextMenu and
  // Scroll report nothing.
  ASSERT_EQ(host.tray.size(), 2u);
  // In the order the clicks arrive; each position must come through unchanged.
  const struct {
    TrayEvent::Button button;
    fw::Position at;
  } expected[] = {{TrayEvent::Button::left, {12, 34}}, {TrayEvent::Button::middle, {5, 6}}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(host.tray[i].tray, "demo-tray");
    EXPECT_EQ(host.tray[i].event.kind, TrayEvent::Kind::click);
    EXPECT_EQ(host.tray[i].event.state, TrayEvent::State::up);
    EXPECT_EQ(host.tray[i].event.button, expected[i].button);
    EXPECT_EQ(host.tray[i].event.position, expected[i].at);
  }
  EXPECT_TRUE(host.exits.empty());
}

TEST(Tray, RegistersWithAWatcherThatAppearsLater) {
  RecordingHost host;
  auto tray = Tray::create(tray_config(), host);
  ASSERT_TRUE(tray) << tray.error().text;
  // Makes sure the icon is already on the bus before the watcher starts, so that registering can
  // happen only afterwards.
  ASSERT_TRUE(wait_for_bus_name((*tray)->bus_name(), true));
  // The temporary program lives until the end of the full expression, long enough for finish() to
  // return its output by value.
  const json report = parse(start_watcher("Open Demo")->finish());
  EXPECT_EQ(report["service"], (*tray)->bus_name()) << report.dump();
  ASSERT_TRUE(wait_until([&] { return !host.tray_menu.empty(); }));
  EXPECT_EQ(host.tray_menu.front(), (std::pair<std::string, std::string>{"demo-tray", "tray_open"}));
}

TEST(Tray, ItsNameGoesWithIt) {
  RecordingHost host;
  auto tray = Tray::create(tray_config(), host);
  ASSERT_TRUE(tray) << tray.error().text;
  // Copied, because the tray it comes from is destroyed before the name is used again.
  const std::string name = (*tray)->bus_name();
  ASSERT_TRUE(wait_for_bus_name(name, true));

  // A second icon beside it has an object of its own (see gtk_page_menu_test.cpp).
  auto second = Tray::create(tray_config(), host);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_NE((*second)->object_path(), (*tray)->object_path());
  // Resets the pointer inside the result, which destroys the second tray alone; the first is still
  // there.
  second->reset();

  tray->reset();
  EXPECT_TRUE(wait_for_bus_name(name, false));
  auto again = Tray::create(tray_config(), host);
  ASSERT_TRUE(again) << again.error().text;
  // Both names carry the same process id, so the part after it has to differ for each tray.
  EXPECT_NE((*again)->bus_name(), name);
}

TEST(Tray, AnIconOfTheWrongSizeIsRefused) {
  RecordingHost host;
  fw::TrayConfig config = tray_config();
  // A 2 x 1 icon needs 2 * 1 * 4 = 8 bytes; dropping one leaves the 7 named in the error.
  config.icon.rgba.pop_back();
  auto tray = Tray::create(config, host);
  ASSERT_FALSE(tray);
  EXPECT_EQ(tray.error().text, "tray icon: expected 8 bytes of RGBA, got 7");
}

TEST(Tray, WithoutASessionBusCreationFailsWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, with no bus connection yet
  // The body runs in a child process, so its verdict travels as the exit code: 0 only when
  // creation failed with the prefix and some reason after it. _Exit ends the child without running
  // destructors or exit handlers.
  EXPECT_EXIT(
      {
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", TRUE);
        RecordingHost host;
        auto tray = Tray::create(tray_config(), host);
        const std::string prefix = "tray icon needs a session bus: ";
        if (tray || tray.error().text.rfind(prefix, 0) != 0 || tray.error().text.size() <= prefix.size()) {
          fprintf(stderr, "unexpected: %s\n", tray ? "created" : tray.error().text.c_str());
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
