// Window state: every window's size, place and state, remembered across runs.
//
// The state cache maps a window label to its record; it is read from ".window-state.json" at start,
// fills in as windows are created, moved, resized and closed, and is written back at exit. All
// sizes and positions here are physical pixels: the caller converts with the window's scale factor.
//
// Wiring, per window (main thread):
//
//   created:   { const auto restoring = cache.hold_restoring();
//                auto plan = cache.restore(label, current_info, monitors, tray_host_present);
//                apply plan.decorated, plan.position, plan.size, plan.maximize, plan.fullscreen in
//                that order (each a no-op when unset), then show and focus when plan.show }
//   resized:   cache.resized(label, w, h, minimized, maximized)
//   moved:     cache.moved(label, x, y, minimized)
//   close requested: cache.capture(label, current_info)
//   exit:      cache.save(file, info_of_window_or_nullopt)   (failure ignored)
//
// The file holds one JSON object mapping label to record, two-space indentation, the ten fields
// in the order of `WindowRecord`:
//
//   {
//     "main": {
//       "width": 1440,
//       "height": 900,
//       "x": 100,
//       "y": 50,
//       "prev_x": 0,
//       "prev_y": 0,
//       "maximized": false,
//       "visible": true,
//       "decorated": true,
//       "fullscreen": false
//     }
//   }
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/common/result.hpp"

namespace velvix::persistence {

// Which aspects of a window are saved and restored.
enum StateFlags : std::uint32_t {
  kSize = 1,
  kPosition = 2,
  kMaximized = 4,
  kVisible = 8,
  kDecorations = 16,
  kFullscreen = 32,
  kAllStateFlags = 63,
};

// The file's name inside the configuration folder.
inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

struct WindowRecord {
  std::uint32_t width = 0;   // inner (client-area) size
  std::uint32_t height = 0;
  std::int32_t x = 0;        // outer (frame) position, screen coordinates
  std::int32_t y = 0;
  std::int32_t prev_x = 0;   // the position before the most recent move
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  // Whether x, y (and prev_x, prev_y) were learnt where windows have a place (X11). A record first
  // made where they have none (Wayland) says "placed": false, and its position is not applied
  // until one has been learnt. Written only when false, so a file of an X11 session keeps its shape.
  bool placed = true;
  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

// The placeholder record, which counts as "no record" when restoring.
inline constexpr WindowRecord kDefaultRecord{};

using WindowStates = std::map<std::string, WindowRecord, std::less<>>;

// The whole file content -> records. All or nothing: text that is not a JSON object of complete
// records (a missing field, a wrong JSON type, a number out of its 32-bit range, a record that is
// not an object) fails with a description; fields beyond the ten are ignored.
support::Result<WindowStates> parse_window_states(std::string_view text);
// Records -> the file content (two-space indentation, fields in order, no final newline).
std::string serialize_window_states(const WindowStates& states);

// The records of the file at `path`; an empty map when it is missing, unreadable or malformed.
WindowStates load_window_states(const std::filesystem::path& path);
// Writes the records to `path` atomically (file 0644, missing folders 0700); errors are the OS texts.
support::Result<void> save_window_states(const std::filesystem::path& path, const WindowStates& states);

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Whether at least one of `window`'s four corners lies inside `monitor`; a point is inside when
// monitor.x <= px < monitor.x + width and monitor.y <= py < monitor.y + height (left and top edges
// inside, right and bottom outside). Computed in 64 bits: no overflow at the edges of the range.
bool touches(const Rect& window, const Rect& monitor);

// What the caller reads from a window.
struct WindowSnapshot {
  std::uint32_t width = 0;   // inner size
  std::uint32_t height = 0;
  std::int32_t x = 0;        // outer position
  std::int32_t y = 0;
  bool maximized = false;
  bool minimized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
struct InnerSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const InnerSize&, const InnerSize&) = default;
};

// The steps of a restore, applied in member order; an unset step is skipped.
struct RestorePlan {
  std::optional<bool> decorated;
  std::optional<Point> position;   // unset also when no monitor is touched: the system places it
  std::optional<InnerSize> size;
  bool maximize = false;
  std::optional<bool> fullscreen;
  bool show = true;                // show the window and give it the keyboard focus
  // The record to store under the label when there was none (or only the default record): the
  // window's current state, prev_x and prev_y 0.
  std::optional<WindowRecord> new_record;
  friend bool operator==(const RestorePlan&, const RestorePlan&) = default;
};

// The restore of one window. With a record that differs from the default record: decorations,
// the position ((prev_x, prev_y) when maximized, else (x, y)) when the saved rectangle touches
// any of `monitors`, the inner size (skipped when the record holds a zero width or height, which
// no window can take), maximize when maximized, full-screen, and show = visible; each step only
// when its flag is in `flags` (show is true when kVisible is not).
// Without a record, or with the default record: no steps, show = true, new_record from `current`.
// `can_stay_hidden` false forces show = true, so a window saved hidden is shown anyway; the caller
// passes false when the user would have no other way back to the window (no tray host on Linux).
RestorePlan plan_restore(const std::optional<WindowRecord>& record, const WindowSnapshot& current,
                         std::span<const Rect> monitors, bool can_stay_hidden = true,
                         std::uint32_t flags = kAllStateFlags);

// `record` updated from the window as at close or exit: maximized, fullscreen, decorated, visible
// from the window; and, when the window is neither minimized nor maximized, the outer position and
// (when both are non-zero) the inner size. A minimized or maximized window keeps its last normal
// size and position. Aspects outside `flags` are left as they are.
WindowRecord capture(WindowRecord record, const WindowSnapshot& window, std::uint32_t flags = kAllStateFlags);

// The state cache with its two locks. Every member may be called from any thread.
class WindowStateCache {
 public:
  explicit WindowStateCache(std::uint32_t flags = kAllStateFlags);
  // Leaves the aspects in `flags` alone from now on (the window system cannot report them).
  void drop_flags(std::uint32_t flags) { flags_ &= ~flags; }

  // Replaces the cache with the file's records (empty when the file is missing or malformed).
  void load(const std::filesystem::path& path);
  void replace(WindowStates states);
  WindowStates snapshot() const;
  std::optional<WindowRecord> record(std::string_view label) const;

  // The restoring lock: held while a restore is being applied, so that the move and resize events
  // the restore itself causes are not recorded. Restores wait for each other; window events only
  // look whether one is in progress (so an event raised by the restoring thread itself is safe).
  class Restoring {
   public:
    ~Restoring();
    Restoring(Restoring&&) = delete;
    Restoring& operator=(Restoring&&) = delete;

   private:
    friend class WindowStateCache;
    explicit Restoring(WindowStateCache& cache);
    WindowStateCache& cache_;
    std::unique_lock<std::mutex> lock_;
  };
  // Take it before calling restore() and keep it until the plan has been applied.
  [[nodiscard]] Restoring hold_restoring() { return Restoring(*this); }

  // The plan for window `label` (plan_restore with its record); leaves a record under the label:
  // plan.new_record when there was none, else the record as it was.
  RestorePlan restore(std::string_view label, const WindowSnapshot& current, std::span<const Rect> monitors,
                      bool can_stay_hidden);

  // Window events; each is dropped while a restore holds the restoring lock, and for a label
  // without a record. resized: width and height, unless minimized or maximized. moved: prev_x and
  // prev_y take the old x and y, then x and y the new position, unless minimized; a move to the
  // position already recorded changes nothing (it keeps prev_x and prev_y for a maximized window's
  // return when the system reports the same place twice).
  void resized(std::string_view label, std::uint32_t width, std::uint32_t height, bool minimized, bool maximized);
  void moved(std::string_view label, std::int32_t x, std::int32_t y, bool minimized);

  // Close requested: the window captured into its record (a default record is created if missing).
  void capture(std::string_view label, const WindowSnapshot& window);

  // Exit: every window that still exists (`info_of` gives its state, or nullopt when it has gone)
  // is captured, then the whole cache is written to `path` atomically. Errors: the OS text.
  // `info_of` runs with the cache lock held and must not call into the cache.
  support::Result<void> save(const std::filesystem::path& path,
                             const std::function<std::optional<WindowSnapshot>(const std::string& label)>& info_of);

 private:
  std::atomic<std::uint32_t> flags_;
  std::mutex restoring_;
  std::atomic<bool> restoring_now_{false};
  mutable std::mutex mutex_;
  WindowStates states_;
};

}  // namespace velvix::persistence
