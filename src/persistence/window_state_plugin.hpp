// The window-state add-on (facility "window-state", no page commands): every window comes back with
// the size, place and state it had when the program last ended.
//
//   start         reads ".window-state.json" from the application's configuration folder
//                 ($XDG_CONFIG_HOME/<identifier>, ~/.config/<identifier> when that is not absolute)
//   window_ready  restores the window before it is first shown and decides whether it is shown; the
//                 main window is shown whatever its record says when no tray host is there to bring
//                 a hidden one back
//   window_event  records moves and resizes of a window in its normal state, captures it when its
//                 close is requested; a window restored maximised gets its saved size back the first
//                 time it is un-maximised (a menu bar added after the restore would else have taken
//                 its height from the content)
//   exit          captures every open window and writes the file (every quit path ends here: the
//                 menu's Exit, the tray's Quit, the last window closed, SIGTERM/SIGINT/SIGHUP, and
//                 App::prepare_exit before an update installation ends the process)
//
// Sizes and positions are physical pixels throughout, as the framework reports and takes them.
// Every failure is silent: a missing or malformed file gives an empty cache, a failed restore
// leaves the window as created, a failed save leaves the old file.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/plugin.hpp"
#include "src/persistence/window_state.hpp"

namespace velvix {

// The window-state file for `identifier`, or nullopt when the home folder is unknown.
std::optional<std::filesystem::path> window_state_file(std::string_view identifier);

// What the cache needs to know of a framework window (inner size, outer position, states).
persistence::WindowInfo window_state_info(const fw::WindowInfo& info);
// The monitors' rectangles, physical pixels.
std::vector<persistence::Rect> monitor_rects(const std::vector<fw::Monitor>& monitors);

class WindowState final : public fw::Plugin {
 public:
  std::string_view name() const override { return "window-state"; }
  support::Result<void> start(fw::App& app) override;
  void window_ready(fw::Window& window, bool& show) override;
  void window_event(fw::Window& window, const fw::WindowEvent& event) override;
  void exit(fw::App& app) override;

  const persistence::WindowStateCache& cache() const { return cache_; }

 private:
  void settle_normal_size(fw::Window& window, fw::Size now);

  persistence::WindowStateCache cache_;
  std::optional<std::filesystem::path> file_;
  // Windows restored maximised, and the inner size each is to have once it is not any more.
  std::mutex mutex_;
  std::map<std::string, fw::Size, std::less<>> normal_size_;
};

}  // namespace velvix
