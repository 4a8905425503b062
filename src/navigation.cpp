/*
 * Carries out menu actions on the window labelled "main", looking it up anew on each call because
 * it may be gone. The zoom functions share zoom_percent: each one changes it first and then hands
 * it to apply_zoom().
 */
#include "src/navigation.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "src/config/build_settings.hpp"
#include "src/config/opener.hpp"
#include "src/workspace.hpp"
#include "support/common/diag.hpp"
#include "support/url/url.hpp"

namespace velvix {

std::int32_t zoom_percent = 100;

void navigate_main_window(fw::App& app, std::string_view route) {
  auto window = app.get_window("main");
  if (!window) {
    support::diag_line("navigate_main_window: no `main` window registered");
    return;
  }
  // The window comes forward before the address is parsed, so a bad route still shows it, on its
  // present page.
  show_and_focus_window(*window);
  const std::string address = workspace_url(route);
  auto url = support::url::parse(address);
  if (!url) {
    support::diag_line("navigate_main_window: invalid URL " + address + ": " + url.error().text);
    return;
  }
  if (auto r = window->navigate(url->href()); !r)
    support::diag_line("navigate_main_window: failed to navigate to " + address + ": " + r.error().text);
}

void reload_main_window(fw::App& app) {
  if (auto window = app.get_window("main")) (void)window->eval("location.reload()");
}

// The clamp keeps the result within 50 to 300: at 300 another step gives 310 and is cut back to
// 300.
void zoom_in(fw::App& app) {
  zoom_percent = std::min(std::max(zoom_percent + 10, 50), 300);
  apply_zoom(app, zoom_percent);
}

void zoom_out(fw::App& app) {
  zoom_percent = std::min(std::max(zoom_percent - 10, 50), 300);
  apply_zoom(app, zoom_percent);
}

void reset_zoom(fw::App& app) {
  zoom_percent = 100;
  apply_zoom(app, zoom_percent);
}

// Percent becomes a factor, 110 giving 1.1. With no main window this returns quietly, and the
// callers' new zoom_percent stands.
void apply_zoom(fw::App& app, std::int32_t percent) {
  auto window = app.get_window("main");
  if (!window) return;
  const double factor = static_cast<double>(percent) / 100.0;
  // fmt prints the shortest text that reads back as the same double, without a trailing ".0".
  if (auto r = window->set_zoom(factor); !r)
    support::diag_line(fmt::format("apply_zoom: failed to set zoom to {}: {}", factor, r.error().text));
}

void open_documentation(fw::App& app) {
  if (auto* opener = app.plugin_as<config::Opener>("opener"))
    (void)opener->open_url(app, build::documentation_url, std::nullopt);
}

}  // namespace velvix
