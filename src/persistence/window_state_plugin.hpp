// The window-state plugin ("window-state", no page commands): every window comes back with
// the size, place and state it had when the program last ended.
//
//   start         reads ".window-state.json" from the application's configuration folder
//                 ($XDG_CONFIG_HOME/<identifier>, ~/.config/<identifier> when that is not absolute)
//   window_ready  restores the window before it is first shown and decides whether it is shown; the
//                 main window is shown whatever its record says when no tray host is there to bring
//                 a hidden one back. A window restored maximised is shown once the loop turns, so
//                 that the menu bar the program adds right after creating it counts in the size it
//                 returns to when un-maximised
//   window_event  records where a window settles once its move and resize events have been quiet
//                 for a moment (moves unless minimised, sizes only in the normal state); captures it
//                 when its close is requested. What a restore itself sets off is never recorded:
//                 a restored window counts as restoring until its events have gone quiet while it
//                 is shown (a window restored maximised on a monitor that is gone lands on another
//                 one, and that move must not become its record)
//   save, exit    capture every open window and write the file (every quit path ends here: the
//                 menu's Exit, the tray's Quit, the last window closed, SIGTERM/SIGINT/SIGHUP; and
//                 the save of App::prepare_exit before an update installation ends the process)
//
// Sizes and positions are physical pixels throughout, as the framework reports and takes them.
// Every failure is silent: a missing or malformed file gives an empty cache, a failed restore
// leaves the window as created, a failed save leaves the old file.
#pragma once

#include <filesystem>
#include <chrono>
#include <map>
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
persistence::WindowSnapshot window_state_info(const fw::WindowInfo& info);
// The monitors' rectangles, physical pixels.
std::vector<persistence::Rect> monitor_rects(const std::vector<fw::Monitor>& monitors);

class WindowState final : public fw::Plugin {
 public:
  WindowState() = default;
  ~WindowState() override;
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;

  std::string_view name() const override { return "window-state"; }
  support::Result<void> start(fw::App& app) override;
  void window_ready(fw::Window& window, bool& show) override;
  void window_event(fw::Window& window, const fw::WindowEvent& event) override;
  void save(fw::App& app) override;
  void exit(fw::App& app) override;

  const persistence::WindowStateCache& cache() const { return cache_; }

 private:
  // How long a window's geometry events must have been quiet before it is looked at.
  static constexpr std::chrono::milliseconds kQuiet{150};
  struct Geometry {
    fw::Position position;  // outer
    fw::Size size;          // inner
  };
  struct Tracked {
    fw::Timer check{};
    std::optional<Geometry> normal;  // as last seen in the normal state since the last check
    bool restoring = false;          // restored, and its events have not yet gone quiet while shown
  };
  void arm(fw::Window& window, Tracked& t);
  void moved_or_resized(fw::Window& window);
  void check(fw::Window& window);
  void flush(fw::Window& window);

  persistence::WindowStateCache cache_;
  std::optional<std::filesystem::path> file_;
  std::map<std::string, Tracked, std::less<>> tracked_;  // main thread
};

}  // namespace velvix
