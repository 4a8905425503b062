#include "src/persistence/window_state_plugin.hpp"

#include <mutex>
#include <string>

#include "framework/facilities/path.hpp"
#include "src/names.hpp"

namespace velvix {

using persistence::Rect;

std::optional<std::filesystem::path> window_state_file(std::string_view identifier) {
  auto folder = fw::facilities::paths::base_directory("appConfig", identifier);
  if (!folder) return std::nullopt;
  return std::filesystem::path(*folder) / persistence::kWindowStateFileName;
}

persistence::WindowInfo window_state_info(const fw::WindowInfo& info) {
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
  auto info = window.info();
  if (!info) return;  // left as the framework made it
  persistence::WindowInfo current = window_state_info(*info);
  current.visible = show;  // created hidden; this is the visibility it is about to get
  std::vector<Rect> monitors;
  if (auto m = window.app().monitors()) monitors = monitor_rects(*m);
  // Without a tray host a hidden main window could not be brought back: it is shown anyway.
  const bool can_stay_hidden = window.label() != main_label || window.app().tray_host_present();

  const auto restoring = cache_.hold_restoring();
  const persistence::RestorePlan plan = cache_.restore(window.label(), current, monitors, can_stay_hidden);
  if (plan.new_record) return;  // nothing remembered: the window keeps its configuration
  // Each step on its own: one that fails leaves the others to do.
  if (plan.decorated) (void)window.set_decorations(*plan.decorated);
  if (plan.position) (void)window.set_position({plan.position->x, plan.position->y});
  if (plan.size) (void)window.set_size({plan.size->width, plan.size->height});
  if (plan.maximize) (void)window.maximize();
  if (plan.fullscreen) (void)window.set_fullscreen(*plan.fullscreen);
  show = plan.show;
  if (plan.maximize && plan.size) {
    const std::scoped_lock lock(mutex_);
    normal_size_.insert_or_assign(window.label(), fw::Size{plan.size->width, plan.size->height});
  }
}

void WindowState::window_event(fw::Window& window, const fw::WindowEvent& event) {
  using Kind = fw::WindowEvent::Kind;
  if (event.kind != Kind::moved && event.kind != Kind::resized && event.kind != Kind::close_requested) return;
  auto info = window.info();
  if (!info) return;
  switch (event.kind) {
    case Kind::moved:
      cache_.moved(window.label(), event.position.x, event.position.y, info->minimized);
      break;
    case Kind::resized: {
      // A full-screen window's size is the monitor's, no more its own than a maximised one's.
      const bool normal = !info->minimized && !info->maximized && !info->fullscreen;
      cache_.resized(window.label(), event.size.width, event.size.height, !normal, !normal);
      if (normal) settle_normal_size(window, event.size);
      break;
    }
    default:
      cache_.capture(window.label(), window_state_info(*info));
      break;
  }
}

void WindowState::settle_normal_size(fw::Window& window, fw::Size now) {
  std::optional<fw::Size> wanted;
  {
    const std::scoped_lock lock(mutex_);
    auto it = normal_size_.find(window.label());
    if (it == normal_size_.end()) return;
    wanted = it->second;
    normal_size_.erase(it);
  }
  // A menu bar that arrived while the window was maximised took its room from the content: the
  // first normal size is put right once (the resize that follows is recorded as usual).
  if (now != *wanted) (void)window.set_size(*wanted);
}

void WindowState::exit(fw::App& app) {
  if (!file_) return;
  (void)cache_.save(*file_, [&app](const std::string& label) -> std::optional<persistence::WindowInfo> {
    auto window = app.get_window(label);
    if (!window) return std::nullopt;
    auto info = window->info();
    if (!info) return std::nullopt;
    return window_state_info(*info);
  });
}

}  // namespace velvix
