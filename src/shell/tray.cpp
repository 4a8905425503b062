/*
 * Describes the tray icon with its menu and routes its events: a menu choice is looked up by id in
 * a table of functions, and a left click brings the main window forward. build_tray passes both
 * handlers together with the configuration. The ids in tray_config and tray_actions must match
 * letter for letter, or the item does nothing.
 */
#include "src/shell/tray.hpp"
#include "src/app/names.hpp"

#include "src/shell/navigation.hpp"
#include "src/shell/workspace.hpp"

namespace velvix {

fw::TrayConfig tray_config(const fw::App& app) {
  // One separator entry, used twice.
  const fw::MenuEntry separator = fw::MenuEntry::separator();
  fw::TrayConfig config;
  config.id = "velvix-tray";
  config.title = "Velvix";
  config.tooltip = "Velvix \u2014 AI Workspace";
  config.icon = app.context().default_window_icon;
  // macOS draws a template image from its alpha channel alone, so the icon suits light and dark
  // menu bars.
  config.icon_as_template = true;
  config.menu = {fw::MenuEntry::item("tray_open", "Open Velvix"),       separator,
                 fw::MenuEntry::item("tray_dashboard", "Dashboard"),    fw::MenuEntry::item("tray_my_issues", "My Issues"),
                 fw::MenuEntry::item("tray_inbox", "Notifications"),    separator,
                 fw::MenuEntry::item("tray_quit", "Quit Velvix")};
  return config;
}

support::Result<void> build_tray(fw::App& app) {
  fw::TrayConfig config = tray_config(app);
  // tray_config lets an empty icon through; it is refused here, before any tray is created.
  if (config.icon.empty()) return support::fail("missing default window icon");
  return app.create_tray(config, handle_tray_menu_event, handle_tray_mouse_event);
}

namespace {

void show_main(fw::App& app) {
  if (auto main = app.get_window(main_label)) show_and_focus_window(*main);
}

// A plain function pointer is enough because the lambdas capture nothing, and it lets the table be
// constexpr.
struct TrayAction {
  std::string_view id;
  void (*run)(fw::App&);
};

constexpr TrayAction tray_actions[] = {
    {"tray_open", show_main},
    {"tray_dashboard", [](fw::App& app) { navigate_main_window(app, "dashboard"); }},
    {"tray_my_issues", [](fw::App& app) { navigate_main_window(app, "my-issues"); }},
    {"tray_inbox", [](fw::App& app) { navigate_main_window(app, "inbox"); }},
    {"tray_quit", [](fw::App& app) { app.exit(0); }},
};

}  // namespace

void handle_tray_menu_event(fw::App& app, const std::string& id) {
  for (const TrayAction& a : tray_actions)
    if (a.id == id) return a.run(app);
}

void handle_tray_mouse_event(fw::App& app, const fw::TrayEvent& event) {
  using E = fw::TrayEvent;
  // Acting on the release alone shows the window once per click, not again for the press.
  if (event.kind != E::Kind::click || event.button != E::Button::left || event.state != E::State::up) return;
  show_main(app);
}

}  // namespace velvix
