/*
 * Turns window records to and from JSON, decides how a saved window is put back, and keeps the
 * records current while windows change. Text from the file becomes a map of records, which the
 * cache holds under one mutex; restoring looks a record up there and hands it to a pure planning
 * function. Resize, move and capture calls then edit the same map, and saving writes it out whole.
 * A separate lock and atomic flag mark a restore in progress, so the events it causes leave the
 * record alone.
 */
#include "src/persistence/window_state.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "support/fs/atomic_file.hpp"
#include "support/json_args/json_args.hpp"

namespace velvix::persistence {

namespace {

using support::json_args::Decode;

// Reads field `name` of a record into `out`; the error names the record and the field.
template <class T>
support::Result<void> read_field(const nlohmann::json& record, std::string_view label, const char* name, T& out) {
  const auto it = record.find(name);
  if (it == record.end()) return support::fail("record `" + std::string(label) + "`: missing field `" + name + "`");
  auto value = Decode<T>::from(*it);
  if (!value) return support::fail("record `" + std::string(label) + "`: field `" + name + "`: " + value.error().text);
  out = *value;
  return {};
}

support::Result<WindowRecord> read_record(std::string_view label, const nlohmann::json& json) {
  // Checked before any field is read: `find` on a JSON value that is not an object returns the end
  // iterator, so a number or an array would otherwise be reported as a missing `width`.
  if (!json.is_object()) {
    return support::fail("record `" + std::string(label) + "`: " + support::json_args::invalid_type(json, "a map"));
  }
  WindowRecord r;
  // The list is built in full before the loop starts, so all ten reads run and the error returned
  // is that of the first failing field in this order. With both `height` and `x` missing, the text
  // names `height`.
  for (auto read : {read_field(json, label, "width", r.width), read_field(json, label, "height", r.height),
                    read_field(json, label, "x", r.x), read_field(json, label, "y", r.y),
                    read_field(json, label, "prev_x", r.prev_x), read_field(json, label, "prev_y", r.prev_y),
                    read_field(json, label, "maximized", r.maximized), read_field(json, label, "visible", r.visible),
                    read_field(json, label, "decorated", r.decorated),
                    read_field(json, label, "fullscreen", r.fullscreen)}) {
    SUPPORT_TRY(read);
  }
  // Optional, unlike the ten fields above: when absent, `r.placed` keeps its default of true. When
  // present it must still decode, or the record, and with it the whole file, is refused.
  if (json.contains("placed")) {
    SUPPORT_TRY(read_field(json, label, "placed", r.placed));
  }
  return r;
}

bool has(std::uint32_t flags, StateFlags flag) { return (flags & flag) != 0; }

}  // namespace

support::Result<WindowStates> parse_window_states(std::string_view text) {
  // The parser builds deep values without recursing and the value is destroyed the same way, so
  // hostile nesting costs memory only; no record field accepts a nested value.
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error comes back as a discarded value and has to be tested for
  // before anything else is asked of it.
  if (json.is_discarded()) return support::fail("not JSON");
  if (!json.is_object()) return support::fail(support::json_args::invalid_type(json, "a map"));
  WindowStates states;
  for (const auto& [label, value] : json.items()) {
    SUPPORT_TRY_ASSIGN(auto record, read_record(label, value));
    states.emplace(label, record);
  }
  return states;
}

std::string serialize_window_states(const WindowStates& states) {
  // The ordered variant keeps fields as inserted; plain `nlohmann::json` would sort them by name
  // and put `decorated` first. The labels come out sorted, since `states` is a sorted map.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [label, r] : states) {
    out[label] = nlohmann::ordered_json{{"width", r.width},         {"height", r.height},     {"x", r.x},
                                        {"y", r.y},                 {"prev_x", r.prev_x},     {"prev_y", r.prev_y},
                                        {"maximized", r.maximized}, {"visible", r.visible},   {"decorated", r.decorated},
                                        {"fullscreen", r.fullscreen}};
    if (!r.placed) out[label]["placed"] = false;
  }
  // Labels are the program's own; a stray invalid byte is replaced rather than failing the save.
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Both kinds of failure drop their error text, so a caller cannot tell a malformed file from a
// missing one. Either way the cache starts empty, and the next save replaces the file.
WindowStates load_window_states(const std::filesystem::path& path) {
  auto text = support::fs::read_file(path);
  if (!text) return {};
  auto states = parse_window_states(*text);
  return states ? std::move(*states) : WindowStates{};
}

support::Result<void> save_window_states(const std::filesystem::path& path, const WindowStates& states) {
  return support::fs::write_file(path, serialize_window_states(states), {.file_mode = 0644, .folder_mode = 0700});
}

bool touches(const Rect& window, const Rect& monitor) {
  const std::int64_t left = monitor.x, top = monitor.y;
  // The 64-bit `left` and `top` widen the sums: x = 2000000000 with width 1000000000 gives
  // 3000000000, which no 32-bit signed value holds.
  const std::int64_t right = left + monitor.width, bottom = top + monitor.height;
  const auto inside = [&](std::int64_t px, std::int64_t py) { return left <= px && px < right && top <= py && py < bottom; };
  const std::int64_t x0 = window.x, y0 = window.y;
  const std::int64_t x1 = x0 + window.width, y1 = y0 + window.height;
  // One corner is enough. On a 1920x1080 monitor at (0, 0), a window at (1900, 50) touches it
  // through its top-left corner; at (1920, 50) it does not, because the right edge is outside.
  return inside(x0, y0) || inside(x1, y0) || inside(x0, y1) || inside(x1, y1);
}

RestorePlan plan_restore(const std::optional<WindowRecord>& record, const WindowSnapshot& current,
                         std::span<const Rect> monitors, bool can_stay_hidden, std::uint32_t flags) {
  RestorePlan plan;
  // A default record can be in the cache without describing a window, so it is compared by value
  // and treated like a missing one.
  if (!record || *record == kDefaultRecord) {
    plan.new_record = WindowRecord{.width = current.width,
                                   .height = current.height,
                                   .x = current.x,
                                   .y = current.y,
                                   .prev_x = 0,
                                   .prev_y = 0,
                                   .maximized = current.maximized,
                                   .visible = current.visible,
                                   .decorated = current.decorated,
                                   .fullscreen = current.fullscreen,
                                   .placed = has(flags, kPosition)};
    return plan;
  }
  const WindowRecord& r = *record;
  if (has(flags, kDecorations)) plan.decorated = r.decorated;
  if (has(flags, kPosition) && r.placed) {
    const Rect saved{r.x, r.y, r.width, r.height};
    for (const Rect& monitor : monitors) {
      if (touches(saved, monitor)) {
        // Maximizing can itself be recorded as a move: from (100, 50) to (0, 0), `moved` leaves
        // prev = (100, 50) and x, y = (0, 0). Going back to prev gives the window its normal place
        // for when it is unmaximized.
        plan.position = r.maximized ? Point{r.prev_x, r.prev_y} : Point{r.x, r.y};
        break;
      }
    }
  }
  if (has(flags, kSize) && r.width != 0 && r.height != 0) plan.size = InnerSize{r.width, r.height};
  plan.maximize = has(flags, kMaximized) && r.maximized;
  if (has(flags, kFullscreen)) plan.fullscreen = r.fullscreen;
  plan.show = !has(flags, kVisible) || r.visible || !can_stay_hidden;
  return plan;
}

WindowRecord capture(WindowRecord record, const WindowSnapshot& window, std::uint32_t flags) {
  if (has(flags, kMaximized)) record.maximized = window.maximized;
  if (has(flags, kFullscreen)) record.fullscreen = window.fullscreen;
  if (has(flags, kDecorations)) record.decorated = window.decorated;
  if (has(flags, kVisible)) record.visible = window.visible;
  // Tests the live window, not `record.maximized`, so the normal size and position survive even
  // when kMaximized is outside `flags` and the record was not updated above.
  if (!window.minimized && !window.maximized) {
    if (has(flags, kSize) && window.width != 0 && window.height != 0) {
      record.width = window.width;
      record.height = window.height;
    }
    if (has(flags, kPosition)) {
      record.x = window.x;
      record.y = window.y;
      // A position has now been learnt, so a record first made without one becomes usable for
      // placing the window. prev_x and prev_y are left to `moved`.
      record.placed = true;
    }
  }
  return record;
}

// `lock_` is taken in the initializer list, before the body sets the flag, so a second restore
// waits here and cannot touch the flag while the first is running.
WindowStateCache::Restoring::Restoring(WindowStateCache& cache) : cache_(cache), lock_(cache.restoring_) {
  cache_.restoring_now_.store(true);
}

// The body runs before `lock_` is destroyed, so the flag is cleared while the mutex is still held.
// In the opposite order, this store could wipe out the true just set by the next restore.
WindowStateCache::Restoring::~Restoring() { cache_.restoring_now_.store(false); }

WindowStateCache::WindowStateCache(std::uint32_t flags) : flags_(flags) {}

// The file is read and parsed before `replace` takes the lock, so other users of the cache do not
// wait for the disk.
void WindowStateCache::load(const std::filesystem::path& path) { replace(load_window_states(path)); }

void WindowStateCache::replace(WindowStates states) {
  const std::scoped_lock lock(mutex_);
  states_ = std::move(states);
}

WindowStates WindowStateCache::snapshot() const {
  const std::scoped_lock lock(mutex_);
  return states_;
}

// Returns a copy, since a reference into the map could be changed by another thread once the lock
// is released.
std::optional<WindowRecord> WindowStateCache::record(std::string_view label) const {
  const std::scoped_lock lock(mutex_);
  const auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

RestorePlan WindowStateCache::restore(std::string_view label, const WindowSnapshot& current,
                                      std::span<const Rect> monitors, bool can_stay_hidden) {
  const std::scoped_lock lock(mutex_);
  const auto it = states_.find(label);
  std::optional<WindowRecord> saved;
  if (it != states_.end()) saved = it->second;
  RestorePlan plan = plan_restore(saved, current, monitors, can_stay_hidden, flags_);
  // Must overwrite: a default record may already sit under the label, and `emplace` would leave it
  // there. Lookup and insertion share one lock, so no event slips in between.
  if (plan.new_record) states_.insert_or_assign(std::string(label), *plan.new_record);
  return plan;
}

void WindowStateCache::resized(std::string_view label, std::uint32_t width, std::uint32_t height, bool minimized,
                               bool maximized) {
  // Reads only the atomic flag. Locking `restoring_` here would deadlock when the restoring thread
  // itself raises the event, as the mutex is not recursive.
  if (restoring_now_.load() || minimized || maximized || !has(flags_, kSize)) return;
  const std::scoped_lock lock(mutex_);
  const auto it = states_.find(label);
  if (it == states_.end()) return;
  // A zero width or height is stored as it comes; `plan_restore` skips the size step for such a
  // record.
  it->second.width = width;
  it->second.height = height;
}

void WindowStateCache::moved(std::string_view label, std::int32_t x, std::int32_t y, bool minimized) {
  if (restoring_now_.load() || minimized || !has(flags_, kPosition)) return;
  const std::scoped_lock lock(mutex_);
  const auto it = states_.find(label);
  if (it == states_.end()) return;
  WindowRecord& r = it->second;
  // `r.placed` is part of the test because an unplaced record may hold the same numbers by chance:
  // a first real move to (0, 0) on a record of zeros must still go on to mark it placed.
  if (r.x == x && r.y == y && r.placed) return;
  // The place before the move, unless none had been learnt: then the new one is all there is.
  r.prev_x = r.placed ? r.x : x;
  r.prev_y = r.placed ? r.y : y;
  // Set only after both prev values are chosen, since each choice reads the old `placed`; x and y
  // are likewise overwritten last.
  r.placed = true;
  r.x = x;
  r.y = y;
}

void WindowStateCache::capture(std::string_view label, const WindowSnapshot& window) {
  const std::scoped_lock lock(mutex_);
  auto it = states_.find(label);
  if (it == states_.end()) it = states_.emplace(std::string(label), kDefaultRecord).first;
  // The qualified name is needed: inside the class, plain `capture` finds this member and hides
  // the free function.
  it->second = persistence::capture(it->second, window, flags_);
}

support::Result<void> WindowStateCache::save(
    const std::filesystem::path& path,
    const std::function<std::optional<WindowSnapshot>(const std::string& label)>& info_of) {
  const std::scoped_lock lock(mutex_);
  // Visits only labels that already have a record. Where `info_of` returns nothing, the record
  // stays as last stored, so closed windows are remembered too.
  for (auto& [label, record] : states_) {
    if (const auto info = info_of(label)) record = persistence::capture(record, *info, flags_);
  }
  // Written with the lock still held, so the file matches one state of the cache; calls that need
  // the lock wait until the write ends.
  return save_window_states(path, states_);
}

}  // namespace velvix::persistence
