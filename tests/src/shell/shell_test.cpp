/*
 * Starts the whole program on a headless backend and checks what the application menu, the tray
 * and the global shortcut do. Setup runs inside run() and its order counts: menu, then shortcut,
 * then tray. After that a test plays the desktop by choosing items or sending tray and key events
 * on the backend, and reads the result from recorded requests and window state. Harness covers the
 * usual start, while tests that expect startup to fail go through start_program or build the
 * program themselves. The parts meet in the main window, which most events bring forward, navigate
 * or leave alone.
 */
#include <gtest/gtest.h>

#include "framework/core/accelerator.hpp"
#include "src/config/build_settings.hpp"
#include "src/shell/settings_window.hpp"
#include "src/shell/global_shortcut.hpp"
#include "src/shell/menu.hpp"
#include "src/shell/tray.hpp"
#include "tests/src/harness.hpp"

namespace velvix {
namespace {

using fw::MenuEntry;
using fw::StandardItem;
using testing::Harness;
using testing::stderr_of;

// The program built on `backend` and started (its lines dropped): what run() answered, and the
// application, which keeps the backend alive for the test to look at.
struct Started {
  // Empty only when the build itself failed; `status` then carries the build error, so a test
  // finds every startup failure in one place.
  std::optional<fw::App> app;
  support::Result<int> status;
};
Started start_program(std::unique_ptr<fw::headless::HeadlessBackend> backend,
                      fw::Context context = config::generate_context()) {
  auto app = make_builder(std::move(backend)).build(std::move(context));
  if (!app) return {std::nullopt, std::unexpected(app.error())};
  ::testing::internal::CaptureStderr();
  // Setup happens in here, so a failing menu or tray shows up in this result and not in that of
  // build().
  auto status = app->run();
  (void)::testing::internal::GetCapturedStderr();
  return {*app, std::move(status)};
}

// One row per entry: "title/label|id|shown accelerator", standard items by kind name.
std::vector<std::string> describe(const std::vector<MenuEntry>& menu) {
  // Indexed by the numeric value of fw::StandardItem, so the order must follow that enumeration,
  // with the separator last. A value added in the middle there would shift every later name here.
  static const char* names[] = {"About", "Services", "Hide", "Hide Others", "Show All", "Quit", "Close Window",
                                "Undo", "Redo", "Cut", "Copy", "Paste", "Select All", "Fullscreen", "Minimize",
                                "Maximize", "---"};
  std::vector<std::string> rows;
  for (const MenuEntry& sub : menu) {
    // An expectation in this helper counts against the test that called it, so the shape of the
    // menu is checked along with the rows.
    EXPECT_EQ(sub.kind, MenuEntry::Kind::submenu);
    for (const MenuEntry& e : sub.children) {
      std::string row = sub.label + "/";
      if (e.kind == MenuEntry::Kind::standard) {
        row += std::string("*") + names[static_cast<int>(e.standard)];
      } else {
        row += e.label + "|" + e.id + "|";
        // The accelerator is parsed and turned back into the form shown to the user, for example
        // "Ctrl+Shift+R". A text that does not parse makes value() throw, which fails the test. An
        // entry without one ends in an empty third field.
        if (e.accelerator) row += fw::shown_as(fw::parse_accelerator(*e.accelerator).value());
        EXPECT_TRUE(e.enabled);
      }
      rows.push_back(row);
    }
  }
  return rows;
}

TEST(ApplicationMenu, SevenSubmenusInOrder) {
  // One comparison covers order, labels, ids, accelerators and separators. An id here must match
  // the one the event handler knows, or the item would show and do nothing.
  const std::vector<std::string> expected = {
      "Velvix/*About", "Velvix/*---", "Velvix/Preferences\u2026|menu_preferences|Ctrl+,",
      "Velvix/Reset Site Permissions|menu_reset_permissions|", "Velvix/*---",
      "Velvix/*Services", "Velvix/*---", "Velvix/*Hide", "Velvix/*Hide Others", "Velvix/*Show All", "Velvix/*---",
      "Velvix/*Quit",
      "File/New Issue|menu_new_issue|Ctrl+N", "File/*---", "File/*Close Window",
      "Edit/*Undo", "Edit/*Redo", "Edit/*---", "Edit/*Cut", "Edit/*Copy", "Edit/*Paste", "Edit/*Select All",
      "View/Reload|menu_reload|Ctrl+R", "View/Force Reload|menu_force_reload|Ctrl+Shift+R", "View/*---",
      "View/Zoom In|menu_zoom_in|Ctrl+=", "View/Zoom Out|menu_zoom_out|Ctrl+-", "View/Actual Size|menu_zoom_reset|Ctrl+0",
      "View/*---", "View/*Fullscreen",
      "Go/Dashboard|menu_dashboard|Ctrl+1", "Go/My Issues|menu_my_issues|Ctrl+2", "Go/Inbox|menu_inbox|Ctrl+3",
      "Window/*Minimize", "Window/*Maximize", "Window/*---", "Window/*Close Window",
      "Help/Velvix Documentation|menu_documentation|",
  };
  EXPECT_EQ(describe(application_menu()), expected);
}

TEST(ApplicationMenu, AboutShowsFiveLines) {
  const auto menu = application_menu();
  // Refers into `menu`, which therefore has to be kept in a variable and not used as a temporary.
  // The About item is the first entry of the first submenu.
  const fw::AboutInfo& about = menu[0].children[0].about;
  EXPECT_EQ(fw::about_title(about), "About Velvix");
  EXPECT_EQ(fw::about_text(about), "Name: Velvix\nVersion: 0.1.6\nWebsite: " + std::string(build::website_url) +
                                       "\n\n" + std::string(build::copyright) + "\n");
  EXPECT_TRUE(build::copyright.starts_with("\u00a9"));
}

TEST(ApplicationMenu, InstalledAtSetupBeforeTheTray) {
  Harness h;  // setup has run
  // This shows that both exist after setup; the order between them is checked step by step in
  // SetupStepsInOrder.
  EXPECT_EQ(h.backend->app_menu().size(), 7u);
  EXPECT_EQ(h.backend->trays().size(), 1u);
}

TEST(MenuEvents, EachIdRunsItsOperationOnTheMainWindow) {
  const std::string origin(build::workspace_origin);
  struct Case {
    const char* id;
    std::string op, arg;
  };
  // One row per item with an operation and the argument it must carry. Reload and Force Reload end
  // in the same engine request. The zoom rows rely on a start at 100 percent, which makes one step
  // in 1.1 and one step out 0.9.
  const Case cases[] = {
      {"menu_new_issue", "navigate", origin + "/api/go/new-issue"},
      {"menu_dashboard", "navigate", origin + "/api/go/dashboard"},
      {"menu_my_issues", "navigate", origin + "/api/go/my-issues"},
      {"menu_inbox", "navigate", origin + "/api/go/inbox"},
      {"menu_reload", "reload", ""},
      {"menu_force_reload", "reload", ""},
      {"menu_zoom_in", "set_zoom", "1.1"},
      {"menu_zoom_out", "set_zoom", "0.9"},
      {"menu_zoom_reset", "set_zoom", "1"},
      {"menu_documentation", "open_uri", std::string(build::documentation_url)},
      {"menu_preferences", "create_window", origin + "/api/go/settings"},
  };
  for (const Case& c : cases) {
    // A new program for each row: a zoom step or an open settings window left from the previous
    // row would change the result.
    Harness h;
    h.backend->choose_menu_item(c.id);
    // Filtered by operation, so the show and focus requests that go with a navigation do not
    // disturb the count of one.
    const auto reqs = h.backend->requests(c.op);
    ASSERT_EQ(reqs.size(), 1u) << c.id;
    EXPECT_EQ(reqs[0].arg, c.arg) << c.id;
  }
}

TEST(MenuEvents, UnknownIdsAndTrayIdsAreIgnored) {
  Harness h;
  // Ids are compared exactly, including case. A tray id arriving as a menu choice does nothing, so
  // "tray_quit" must not end the program from here.
  for (const char* id : {"menu_unknown", "MENU_RELOAD", "tray_quit", ""}) h.backend->choose_menu_item(id);
  EXPECT_TRUE(h.backend->requests().empty());
  EXPECT_FALSE(h.backend->quit_called());
}

TEST(MenuEvents, ReloadFromTheSettingsWindowReloadsTheMainWindow) {
  Harness h;
  open_settings_window(*h.app);
  // Removes the requests from opening the settings window, so that the reload has to be the only
  // one left.
  h.backend->clear_requests();
  h.backend->choose_menu_item("menu_reload");
  const std::vector<fw::headless::Request> expected = {{"reload", "main", ""}};
  EXPECT_EQ(h.backend->requests(), expected);
}

TEST(MenuEvents, QuitEndsTheProgram) {
  Harness h;
  // Quit is a standard item without an id of ours, so it does not come through choose_menu_item
  // like the others.
  h.backend->choose_quit();
  EXPECT_TRUE(h.backend->quit_called());
}

TEST(Tray, BuiltWithItsSettings) {
  Harness h;
  const fw::TrayConfig& t = h.backend->trays().at("velvix-tray");
  EXPECT_EQ(t.tooltip, "Velvix \u2014 AI Workspace");
  // The tray takes its picture from the context's default window icon, which is why startup
  // depends on that icon being there.
  EXPECT_EQ(t.icon.rgba, h.app->context().default_window_icon.rgba);
  EXPECT_TRUE(t.icon_as_template);
  std::vector<std::string> rows;
  // The tray menu is flat, without submenus, so describe() does not fit it. Any standard item is
  // printed as a separator.
  for (const MenuEntry& e : t.menu)
    rows.push_back(e.kind == MenuEntry::Kind::standard ? "---" : e.label + "|" + e.id);
  const std::vector<std::string> expected = {"Open Velvix|tray_open", "---", "Dashboard|tray_dashboard",
                                             "My Issues|tray_my_issues", "Notifications|tray_inbox", "---",
                                             "Quit Velvix|tray_quit"};
  EXPECT_EQ(rows, expected);
}

TEST(Tray, MenuItems) {
  const std::string origin(build::workspace_origin);
  {
    Harness h;
    // Starts from a hidden window so that showing it is a visible change. Opening from the tray
    // must leave the page where it was, hence no navigation.
    h.backend->window("main")->visible = false;
    h.backend->choose_tray_item("velvix-tray", "tray_open");
    EXPECT_TRUE(h.backend->window("main")->visible);
    EXPECT_TRUE(h.backend->window("main")->focused);
    EXPECT_TRUE(h.backend->requests("navigate").empty());
  }
  // The type of the list is taken from the first pair, so only that one is spelled out.
  for (auto [id, route] : {std::pair{"tray_dashboard", "dashboard"}, {"tray_my_issues", "my-issues"},
                           {"tray_inbox", "inbox"}}) {
    Harness h;
    h.backend->choose_tray_item("velvix-tray", id);
    ASSERT_EQ(h.backend->requests("navigate").size(), 1u);
    EXPECT_EQ(h.backend->requests("navigate")[0].arg, origin + "/api/go/" + route);
    // A tray item that navigates also brings the window forward, once.
    EXPECT_EQ(h.backend->requests("set_focus").size(), 1u);
  }
  {
    Harness h;
    // With a second window open, quitting must still end the program and not merely close the main
    // window.
    open_settings_window(*h.app);
    h.backend->choose_tray_item("velvix-tray", "tray_quit");
    EXPECT_TRUE(h.backend->quit_called());
  }
  {
    Harness h;
    // The reverse of the menu test: a menu id has no effect when it comes from the tray, and case
    // matters here too.
    h.backend->choose_tray_item("velvix-tray", "menu_reload");
    h.backend->choose_tray_item("velvix-tray", "Tray_Quit");
    EXPECT_TRUE(h.backend->requests().empty());
    EXPECT_FALSE(h.backend->quit_called());
  }
}

TEST(Tray, OnlyALeftReleaseBringsTheMainWindowForward) {
  using E = fw::TrayEvent;
  // Each of these differs from the accepted event, a click with the left button at release, in
  // exactly one field. Dropping any one of the three conditions would let a row through.
  const E ignored[] = {
      {E::Kind::click, E::Button::left, E::State::down}, {E::Kind::click, E::Button::right, E::State::up},
      {E::Kind::click, E::Button::middle, E::State::up}, {E::Kind::double_click, E::Button::left, E::State::up},
      {E::Kind::enter, E::Button::left, E::State::up},   {E::Kind::move, E::Button::left, E::State::up},
      {E::Kind::leave, E::Button::left, E::State::up},
  };
  Harness h;
  for (const E& e : ignored) h.backend->tray_event("velvix-tray", e);
  EXPECT_TRUE(h.backend->requests().empty());
  h.backend->window("main")->minimized = true;
  // The same tray with the accepted event, which shows that the silence above came from the events
  // and not from a tray that reacts to nothing.
  h.backend->tray_event("velvix-tray", {E::Kind::click, E::Button::left, E::State::up});
  EXPECT_FALSE(h.backend->window("main")->minimized);
  EXPECT_TRUE(h.backend->window("main")->focused);
}

TEST(Tray, WithoutMainWindowNothingHappens) {
  Harness h;
  open_settings_window(*h.app);
  h.backend->user_close("main");
  h.backend->clear_requests();
  const std::string err = stderr_of([&] {
    h.backend->choose_tray_item("velvix-tray", "tray_open");
    h.backend->tray_event("velvix-tray", {});
  });
  EXPECT_EQ(err, "");
  // Opening and clicking stay silent without a main window, but an item that navigates goes
  // through navigate_main_window and writes its line.
  EXPECT_EQ(stderr_of([&] { h.backend->choose_tray_item("velvix-tray", "tray_inbox"); }),
            "navigate_main_window: no `main` window registered\n");
  EXPECT_TRUE(h.backend->requests().empty());
}

TEST(Tray, MissingIconStopsStartup) {
  fw::Context context = config::generate_context();
  // An icon without any pixels, standing for a context that was built without one.
  context.default_window_icon = {};
  auto [app, status] = start_program(std::make_unique<fw::headless::HeadlessBackend>(), std::move(context));
  ASSERT_FALSE(status);
  // Searched for and not compared whole, because setup may put its own words around the message.
  EXPECT_NE(status.error().text.find("missing default window icon"), std::string::npos);
}

TEST(Tray, ARefusedTrayStopsStartupButNoSessionBusOnlyCostsTheIcon) {
  // With a session bus the tray could have been made: its failure stays fatal.
  {
    auto b = std::make_unique<fw::headless::HeadlessBackend>();
    // The same kind of failure as in the second half. What differs is the session bus, which is
    // present here and taken away there.
    b->fail("create_tray", "name refused");
    auto [app, status] = start_program(std::move(b));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text, "setup failed: name refused");
  }
  // Without one the program runs on without the icon and says so once.
  Harness h(nullptr, [](fw::headless::HeadlessBackend& b) {
    // This runs on the backend before the program starts, so the failure is already in place when
    // setup asks for the tray.
    b.fail("create_tray", "Could not connect: No such file or directory");
    b.set_session_bus(false);
  });
  // Searched for within the output, as other setup lines may stand around it. The reason in
  // brackets is the backend's own text.
  EXPECT_NE(h.setup_stderr.find("[velvix-desktop] running without a tray icon: no session bus (Could not connect: "
                                "No such file or directory)\n"),
            std::string::npos)
      << h.setup_stderr;
  EXPECT_TRUE(h.backend->trays().empty());
}

TEST(Startup, MenuFailureStopsStartupAndNothingAfterItRuns) {
  auto b = std::make_unique<fw::headless::HeadlessBackend>();
  // The unique_ptr is moved into the program, so a plain pointer is kept for looking at the
  // backend. It stays valid as long as `app` does.
  auto* backend = b.get();
  b->fail("set_app_menu", "no menus today");
  auto [app, status] = start_program(std::move(b));
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().text.find("no menus today"), std::string::npos);
  // The shortcut and the tray come after the menu in setup, so neither may have been asked for
  // once the menu has failed.
  EXPECT_TRUE(backend->requests("register_hotkey").empty());
  EXPECT_TRUE(backend->requests("create_tray").empty());
}

TEST(Startup, SetupStepsInOrder) {
  auto b = std::make_unique<fw::headless::HeadlessBackend>();
  auto* backend = b.get();
  auto app = make_builder(std::move(b)).build(config::generate_context());
  ASSERT_TRUE(app);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(app->run());
  (void)::testing::internal::GetCapturedStderr();
  std::vector<std::string> ops;
  // Other requests made during startup are skipped; only the relative order of these four is
  // fixed.
  for (const auto& r : backend->requests())
    if (r.op == "url" || r.op == "set_app_menu" || r.op == "register_hotkey" || r.op == "create_tray")
      ops.push_back(r.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"url", "set_app_menu", "register_hotkey", "create_tray"}));
}

TEST(GlobalShortcut, TheValue) {
  const fw::HotKey s = make_velvix_shortcut();
  EXPECT_EQ(s.mods, 0x2200u);
  EXPECT_EQ(s.key, 34);
  // The id is the modifiers in the upper half and the key in the lower: 0x2200 is 8704, times
  // 65536 gives 570425344, and with 34 added 570425378, the number in the text below. The backend
  // reports key events by this id.
  EXPECT_EQ(s.id, (0x2200u << 16) | 34u);
  EXPECT_EQ(fw::debug_string(s), "HotKey { mods: Modifiers(SHIFT | SUPER), key: KeyP, id: 570425378 }");
  EXPECT_EQ(s, fw::HotKey::make(fw::modifiers::super | fw::modifiers::shift, fw::codes::key_p));
  EXPECT_NE(s, fw::HotKey::make(fw::modifiers::shift, fw::codes::key_p));
  // Changes the key and leaves the id computed from the old one, a state make() would not produce,
  // to show that comparison does not rely on the id alone.
  fw::HotKey same_id_other_key = s;
  same_id_other_key.key = fw::codes::key_o;
  EXPECT_NE(s, same_id_other_key);  // equal only when modifiers, key and id all are
}

TEST(GlobalShortcut, RegisteredAtSetupAndPressBringsMainWindowForward) {
  Harness h;
  ASSERT_EQ(h.backend->hotkeys().size(), 1u);
  EXPECT_EQ(h.backend->hotkeys()[0], make_velvix_shortcut());
  auto* main = h.backend->window("main");
  main->visible = false;
  main->minimized = true;
  // The release is sent first, while the window is still hidden, so that an action on release
  // cannot be mistaken for the effect of the press.
  h.backend->hotkey(make_velvix_shortcut().id, fw::HotKeyState::released);
  EXPECT_FALSE(main->visible);
  h.backend->hotkey(make_velvix_shortcut().id, fw::HotKeyState::pressed);
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
  h.backend->clear_requests();
  h.backend->hotkey(make_velvix_shortcut().id, fw::HotKeyState::pressed);  // not a toggle
  EXPECT_TRUE(main->visible);
  // Pressing again while the window is in front must not hide it.
  EXPECT_TRUE(h.backend->requests("hide").empty());
}

TEST(GlobalShortcut, HandlerIgnoresReleasesAndOtherCombinations) {
  Harness h;
  const fw::HotKey own = make_velvix_shortcut();
  using namespace fw::modifiers;
  // Near misses of the real combination: without super, without shift, control in place of super,
  // and another key.
  const fw::HotKey others[] = {
      fw::HotKey::make(shift, fw::codes::key_p), fw::HotKey::make(super, fw::codes::key_p),
      fw::HotKey::make(control | shift, fw::codes::key_p), fw::HotKey::make(super | shift, fw::codes::key_o)};
  // Calls the handler directly, because it is the handler's own comparison that is tested here and
  // not the backend's choice of which events to deliver.
  for (const fw::HotKey& other : others) handle_global_shortcut(own, *h.app, other, fw::HotKeyState::pressed);
  handle_global_shortcut(own, *h.app, own, fw::HotKeyState::released);
  EXPECT_TRUE(h.backend->requests().empty());
  // The one call that fits, made last, proves that the empty list above was not due to a handler
  // that never acts.
  handle_global_shortcut(own, *h.app, own, fw::HotKeyState::pressed);
  EXPECT_EQ(h.backend->requests("set_focus").size(), 1u);
}

TEST(GlobalShortcut, WithoutMainWindowDoesNothing) {
  Harness h;
  open_settings_window(*h.app);
  h.backend->user_close("main");
  h.backend->clear_requests();
  // Like opening from the tray, the shortcut is silent when there is no main window.
  EXPECT_EQ(stderr_of([&] { h.backend->hotkey(make_velvix_shortcut().id, fw::HotKeyState::pressed); }), "");
  EXPECT_TRUE(h.backend->requests().empty());
}

TEST(GlobalShortcut, RegistrationFailureIsOneLineAndStartupGoesOn) {
  auto b = std::make_unique<fw::headless::HeadlessBackend>();
  auto* backend = b.get();
  b->fail("register_hotkey", "HotKey already registered: " + fw::debug_string(make_velvix_shortcut()));
  auto app = make_builder(std::move(b)).build(config::generate_context());
  ASSERT_TRUE(app);
  ::testing::internal::CaptureStderr();
  auto status = app->run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // A combination that is already taken costs the shortcut and not the program, unlike a failing
  // menu.
  ASSERT_TRUE(status);
  const std::string line =
      "[velvix-desktop] failed to register Cmd+Shift+P: HotKey already registered: HotKey { mods: "
      "Modifiers(SHIFT | SUPER), key: KeyP, id: 570425378 }\n";
  // Compared at the end of the output, since earlier startup lines may precede it.
  EXPECT_TRUE(err.ends_with(line)) << err;
  // First and last occurrence being the same place means that the line was written exactly once.
  EXPECT_EQ(err.find("failed to register"), err.rfind("failed to register"));
  EXPECT_EQ(backend->trays().size(), 1u);  // the tray still comes
  // An unregistered combination's events reach nobody.
  backend->window("main")->visible = false;
  backend->hotkey(make_velvix_shortcut().id, fw::HotKeyState::pressed);
  EXPECT_FALSE(backend->window("main")->visible);
}

// A desktop that binds the combination asynchronously (the shortcut portal on Wayland) accepts it at
// setup and answers later. Until it is bound it is no way back for a hidden window; a refusal is
// the one line of a failed registration, and the combination is gone.
TEST(GlobalShortcut, ABindingTheDesktopAnswersLater) {
  Harness h(nullptr, [](fw::headless::HeadlessBackend& b) {
    // Without a tray host the icon is no way back to a hidden window either, so whether the window
    // may be hidden depends on the shortcut alone.
    b.set_tray_host(false);
    b.set_hotkeys_bound(false);
  });
  EXPECT_EQ(h.setup_stderr.find("failed to register"), std::string::npos) << h.setup_stderr;
  // Answers how many hide and minimize requests one hiding of the main window caused. The record
  // is cleared first, so each use counts only its own: (1, 0) means hidden, (0, 1) minimised.
  const auto hide = [&] {
    h.backend->clear_requests();
    h.backend->choose_hide("main");
    return std::pair(h.backend->requests("hide").size(), h.backend->requests("minimize").size());
  };
  EXPECT_EQ(hide(), (std::pair<std::size_t, std::size_t>(0, 1)));  // still being bound: minimised
  h.backend->set_hotkeys_bound(true);
  EXPECT_EQ(hide(), (std::pair<std::size_t, std::size_t>(1, 0)));  // bound: it can bring the window back

  const std::string err = stderr_of([&] {
    // A refusal for an id the program did not register writes nothing and leaves its own shortcut
    // in place.
    h.backend->hotkey_refused(fw::HotKey::make(fw::modifiers::shift, fw::codes::key_o).id, "not ours");
    h.backend->hotkey_refused(make_velvix_shortcut().id, "the desktop refused the global shortcut");
    h.backend->hotkey_refused(make_velvix_shortcut().id, "again");  // already gone: nothing more
  });
  EXPECT_EQ(err, "[velvix-desktop] failed to register Cmd+Shift+P: the desktop refused the global shortcut\n");
  EXPECT_EQ(hide(), (std::pair<std::size_t, std::size_t>(0, 1)));  // refused: minimised again
  // Hidden directly on the backend, because choose_hide would only minimise it at this point.
  auto* main = h.backend->window("main");
  main->visible = false;
  h.backend->hotkey(make_velvix_shortcut().id, fw::HotKeyState::pressed);
  EXPECT_FALSE(main->visible);  // a refused combination's events reach nobody
}

}  // namespace
}  // namespace velvix
