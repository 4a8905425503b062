#include "src/persistence/window_state_plugin.hpp"

#include <string>
#include <utility>

#include "framework/plugins/path.hpp"
#include "src/app/names.hpp"

namespace velvix {

using persistence::Rect;

std::optional<std::filesystem::path> window_state_file(std::string_view identifier) {
  auto folder = fw::plugins::paths::base_directory("appConfig", identifier);
  if (!folder) return std::nullopt;
  return std::filesystem::path(*folder) / persistence::kWindowStateFileName;
}

persistence::WindowSnapshot window_state_info(const fw::WindowInfo& info) {
  return {.width = info.inner_size.width,
          .height = info.inner_size.height,
          .x = info.outer_position.x,
          .y = info.outer_position.y,
          .maximized = info.maximized,
          .minimized = info.minimized,
          .visible = info.visible,
          .decorated = info.decorated,
          .fullscreen = info.fullscreen};
}

std::vector<Rect> monitor_rects(const std::vector<fw::Monitor>& monitors) {
  std::vector<Rect> out;
  out.reserve(monitors.size());
  for (const fw::Monitor& m : monitors) out.push_back({m.position.x, m.position.y, m.size.width, m.size.height});
  return out;
}

support::Result<void> WindowState::start(fw::App& app) {
  file_ = window_state_file(app.context().identifier);
  if (file_) cache_.load(*file_);
  return {};
}

void WindowState::window_ready(fw::Window& window, bool& show) {
  // On Wayland windows cannot be placed and report no real place: the position is neither applied
  // nor recorded, so a record written in an X11 session keeps its x and y.
  if (!window.app().window_positions_known()) cache_.drop_flags(persistence::kPosition);
  auto info = window.info();
  if (!info) return;  // left as the framework made it
  persistence::WindowSnapshot current = window_state_info(*info);
  current.visible = show;  // created hidden; this is the visibility it is about to get
  std::vector<Rect> monitors;
  if (auto m = window.app().monitors()) monitors = monitor_rects(*m);
  // Without a tray host a hidden main window could not be brought back: it is shown anyway.
  const bool can_stay_hidden = window.label() != main_label || window.app().tray_host_present();

  const auto restoring = cache_.hold_restoring();
  const persistence::RestorePlan plan = cache_.restore(window.label(), current, monitors, can_stay_hidden);
  if (plan.new_record) return;  // nothing remembered: the window keeps its configuration
  // The window system answers the restore with events of its own, later: none of them is recorded.
  Tracked& t = tracked_[window.label()];
  t.restoring = true;
  t.normal.reset();
  arm(window, t);
  // Each step on its own: one that fails leaves the others to do.
  if (plan.decorated) (void)window.set_decorations(*plan.decorated);
  if (plan.position) (void)window.set_position({plan.position->x, plan.position->y});
  if (plan.size) (void)window.set_size({plan.size->width, plan.size->height});
  if (plan.maximize) (void)window.maximize();
  if (plan.fullscreen) (void)window.set_fullscreen(*plan.fullscreen);
  show = plan.show;
  if (plan.maximize && show) {
    // Shown once the loop turns: what the program adds to a new window right after creating it
    // (the application menu) then counts in the size it returns to when it is un-maximised.
    show = false;
    window.app().run_on_main([app = fw::WeakApp(window.app()), label = window.label()] {
      auto a = app.lock();
      if (!a) return;
      if (auto w = a->get_window(label)) {
        (void)w->show();
        (void)w->set_focus();
      }
    });
  }
}

void WindowState::window_event(fw::Window& window, const fw::WindowEvent& event) {
  using Kind = fw::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::moved:
    case Kind::resized:
      moved_or_resized(window);
      break;
    case Kind::close_requested:
      flush(window);
      if (auto info = window.info()) cache_.capture(window.label(), window_state_info(*info));
      break;
    case Kind::destroyed:
      if (auto it = tracked_.find(window.label()); it != tracked_.end()) {
        it->second.check.cancel();
        tracked_.erase(it);
      }
      break;
    default:
      break;
  }
}

// The window system reports a new geometry and the state it belongs to one after the other, in
// either order, and may report one change in steps (a maximise as two moves): the window is looked
// at once its events have been quiet for a moment, and where it settled counts as one move. What
// it looked like in its normal state meanwhile is kept for a window that is minimised by then.
void WindowState::moved_or_resized(fw::Window& window) {
  Tracked& t = tracked_[window.label()];
  if (t.restoring) return arm(window, t);
  if (auto info = window.info(); info && !info->minimized && !info->maximized && !info->fullscreen)
    t.normal = Geometry{info->outer_position, info->inner_size};
  arm(window, t);
}

// (Re)starts the wait for the window's events to go quiet.
void WindowState::arm(fw::Window& window, Tracked& t) {
  if (t.check.pending()) return t.check.restart();
  t.check = window.app().run_after(kQuiet, [this, app = fw::WeakApp(window.app()), label = window.label()] {
    auto a = app.lock();
    if (!a) return;
    if (auto w = a->get_window(label)) check(*w);
  });
}

void WindowState::check(fw::Window& window) {
  auto it = tracked_.find(window.label());
  if (it == tracked_.end()) return;
  const std::optional<Geometry> normal = std::exchange(it->second.normal, std::nullopt);
  auto info = window.info();
  if (!info) return;
  if (it->second.restoring) {
    // Quiet after its restore: from now on its events are the user's (a window still hidden waits
    // for the events its showing brings).
    if (info->visible) it->second.restoring = false;
    return;
  }
  const std::string& label = window.label();
  auto record = [&](fw::Position at, std::optional<fw::Size> size) {
    cache_.moved(label, at.x, at.y, false);
    if (size) cache_.resized(label, size->width, size->height, false, false);
  };
  // Moves count unless the window is minimised (a maximised window's move keeps the place it came
  // from as prev_x, prev_y); sizes only in the normal state. A full-screen window's place and size
  // are the monitor's.
  if (info->minimized) {
    if (normal) record(normal->position, normal->size);
  } else if (!info->fullscreen) {
    record(info->outer_position, info->maximized ? std::nullopt : std::optional(info->inner_size));
  }
}

// A check still waiting runs now (before the window is captured at its close or at exit).
void WindowState::flush(fw::Window& window) {
  auto it = tracked_.find(window.label());
  if (it == tracked_.end() || !it->second.check.pending()) return;
  if (it->second.restoring) return it->second.check.cancel();
  it->second.check.cancel();
  check(window);
}

WindowState::~WindowState() {
  for (auto& [label, t] : tracked_) t.check.cancel();
}

void WindowState::exit(fw::App& app) { save(app); }

void WindowState::save(fw::App& app) {
  for (const std::string& label : app.window_labels()) {
    if (auto window = app.get_window(label)) flush(*window);
  }
  if (!file_) return;
  (void)cache_.save(*file_, [&app](const std::string& label) -> std::optional<persistence::WindowSnapshot> {
    auto window = app.get_window(label);
    if (!window) return std::nullopt;
    auto info = window->info();
    if (!info) return std::nullopt;
    return window_state_info(*info);
  });
}

}  // namespace velvix
