/*
 * Carries out menu and tray commands on the window labelled main_label, which is looked up at each
 * call because it may not exist. Failures are logged or dropped, as these functions return
 * nothing. Zoom runs in two steps: ZoomState computes and stores the percent under its mutex, then
 * apply_zoom hands it to the window, so the stored value stands even when the window is absent or
 * refuses it.
 */
#include "src/shell/navigation.hpp"

#include <algorithm>
#include <charconv>
#include <string>


#include "src/config/build_settings.hpp"
#include "src/app/names.hpp"
#include "src/offline/offline_plugin.hpp"
#include "src/services/opener.hpp"
#include "src/shell/workspace.hpp"
#include "support/common/diag.hpp"
#include "support/url/url.hpp"

namespace velvix {

std::int32_t ZoomState::percent() const {
  std::lock_guard lock(mutex_);
  return percent_;
}

std::int32_t ZoomState::step(std::int32_t by) {
  std::lock_guard lock(mutex_);
  // The sum is clamped: 300 + 10 stays 300 and 50 - 10 stays 50. A step of 0 is the reset signal,
  // not a step that changes nothing.
  percent_ = by == 0 ? 100 : std::min(std::max(percent_ + by, 50), 300);
  return percent_;
}

// Stores the value as given, without the clamp in step, so the caller must pass one within
// 50..300.
void ZoomState::set(std::int32_t percent) {
  std::lock_guard lock(mutex_);
  percent_ = percent;
}

std::int32_t zoom_percent(const fw::App& app) {
  auto* zoom = app.plugin<ZoomState>();
  return zoom ? zoom->percent() : 100;
}

namespace {

void zoom_by(fw::App& app, std::int32_t by) {
  // step has released the mutex by the time it returns, so the window call runs without it.
  if (auto* zoom = app.plugin<ZoomState>()) apply_zoom(app, zoom->step(by));
}

}  // namespace

void navigate_main_window(fw::App& app, std::string_view route) {
  auto window = app.get_window(main_label);
  if (!window) {
    support::diag_line("navigate_main_window: no `main` window registered");
    return;
  }
  // The window comes forward before the address is checked, so the user sees it even when the
  // navigation then fails.
  show_and_focus_window(*window);
  const std::string address = workspace_url(route);
  // workspace_url does not validate, and its base may come from the environment, so the address is
  // parsed before the window gets it.
  auto url = support::url::parse(address);
  if (!url) {
    support::diag_line("navigate_main_window: invalid URL " + address + ": " + url.error().text);
    return;
  }
  if (auto r = window->navigate(url->href()); !r)
    support::diag_line("navigate_main_window: failed to navigate to " + address + ": " + r.error().text);
}

void reload_main_window(fw::App& app) {
  // On the built-in page of an address that could not be reached, that address is tried again.
  if (auto* offline = app.plugin<OfflinePage>(); offline && offline->retry_now(app, main_label)) return;
  // The engine reloads, not a script of the page: a page whose web process has gone has none.
  if (auto window = app.get_window(main_label)) (void)window->reload();
}

void zoom_in(fw::App& app) { zoom_by(app, 10); }
void zoom_out(fw::App& app) { zoom_by(app, -10); }
void reset_zoom(fw::App& app) { zoom_by(app, 0); }

void apply_zoom(fw::App& app, std::int32_t percent) {
  auto window = app.get_window(main_label);
  if (!window) return;
  const double factor = static_cast<double>(percent) / 100.0;
  if (auto r = window->set_zoom(factor); !r) {
    // The shortest text that reads back as the same double, without a trailing ".0".
    char text[32];
    // The shortest form of a double takes at most 24 characters, so the buffer suffices and the
    // error code needs no check; 150 percent prints as 1.5.
    const auto end = std::to_chars(text, text + sizeof text, factor).ptr;
    support::diag_line("apply_zoom: failed to set zoom to " + std::string(text, end) + ": " + r.error().text);
  }
}

void open_documentation(fw::App& app) {
  if (auto* opener = app.plugin<Opener>()) (void)opener->open_url(app, build::documentation_url, std::nullopt);
}

}  // namespace velvix
