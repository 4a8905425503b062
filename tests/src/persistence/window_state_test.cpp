/*
 * Checks how window records turn into JSON and back, how a saved record becomes a plan for placing
 * a window, and how live window events update the cache between a load and a save. The pure
 * functions (parsing, `touches`, `plan_restore`, `capture`) are driven from case tables. The cache
 * tests then chain the same rules in program order: load, restore under a hold, move and resize
 * events, capture, save, and in one test a second load. Tests that touch the disk work inside a
 * fresh TempDir, and `kMain` with its text twin `kMainFile` is the common reference record.
 */
#include "src/persistence/window_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/files.hpp"
#include "tests/common/temp_dir.hpp"

// Plans are written with designated initializers that leave the unused steps at their defaults;
// g++ 12 warns about every member so left out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vp = velvix::persistence;
using velvix::testing::TempDir;
using vp::Rect;
using vp::WindowSnapshot;
using vp::WindowRecord;

namespace {

using velvix::testing::read_file;
using velvix::testing::write_file;

// The six numbers all differ and one is negative, so a swapped field or a lost sign shows up in a
// comparison. The values must match `kMainFile` field by field, since tests convert between the
// two in both directions.
constexpr WindowRecord kMain{.width = 1440, .height = 900, .x = 100, .y = 50, .prev_x = 7, .prev_y = -3,
                             .maximized = false, .visible = true, .decorated = true, .fullscreen = false};

// The serializer must produce exactly these bytes, with no newline after the last brace. Other
// tests cut this text at fixed offsets: the first 13 characters end just after the `{` that opens
// the record, and dropping the last two characters removes the newline and the outer `}`. A change
// of layout here moves those cuts.
constexpr const char* kMainFile = R"({
  "main": {
    "width": 1440,
    "height": 900,
    "x": 100,
    "y": 50,
    "prev_x": 7,
    "prev_y": -3,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

// A record as JSON text with one field replaced (or removed, when `value` is null).
std::string main_with(const std::string& field, const char* value) {
  auto text = std::string(kMainFile);
  // Searching with both quotes keeps `x` from matching inside `prev_x`. The field has to exist in
  // `kMainFile`, because the position is used without a test for npos.
  const auto at = text.find("\"" + field + "\"");
  const auto end = text.find('\n', at);
  // Removal puts an unknown field in place of the line. The text stays valid JSON, so the parser
  // must fail on the missing field and not on a stray comma.
  std::string line = value == nullptr ? "\"other\": 0" : "\"" + field + "\": " + value;
  // `fullscreen` is the last field and has no comma after it, so the new line takes one only if
  // the old line had it.
  if (text[end - 1] == ',') line += ",";
  text.replace(at, end - at, line);
  return text;
}

TEST(WindowStateFile, WrittenWithTwoSpacesAndFieldsInTableOrder) {
  EXPECT_EQ(vp::serialize_window_states({{"main", kMain}}), kMainFile);
  EXPECT_EQ(vp::serialize_window_states({}), "{}");
  // The second record sits at the ends of the ranges: 4294967295 is the largest u32, and `x` and
  // `y` are the smallest and largest i32. The smallest is written as a subtraction because the
  // literal 2147483648 does not fit in an int.
  const vp::WindowStates two = {{"main", kMain},
                                {"settings", {.width = 4294967295u, .height = 1, .x = -2147483647 - 1, .y = 2147483647,
                                              .prev_x = 0, .prev_y = 0, .maximized = true, .visible = false,
                                              .decorated = false, .fullscreen = true}}};
  const auto parsed = vp::parse_window_states(vp::serialize_window_states(two));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
  EXPECT_EQ(*parsed, two);
}

TEST(WindowStateFile, ParseIsAllOrNothing) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: parses to {"main": kMain}
  };
  // A wrong kind of value is an `invalid type`, so `1440.0` fails although it is a whole number.
  // An integer outside the field's range is an `invalid value`: 4294967296 is one above the u32
  // limit. Messages name the record and the field when the fault lies inside them, and neither
  // when the top level is not a map. The cut at 60 characters ends right after the key `x` and its
  // colon.
  const std::vector<Case> cases = {
      {kMainFile, nullptr},
      {main_with("width", nullptr), "record `main`: missing field `width`"},
      {main_with("fullscreen", nullptr), "record `main`: missing field `fullscreen`"},
      {main_with("width", "\"1440\""), "record `main`: field `width`: invalid type: string \"1440\", expected u32"},
      {main_with("width", "1440.0"), "record `main`: field `width`: invalid type: floating point `1440.0`, expected u32"},
      {main_with("width", "-1"), "record `main`: field `width`: invalid value: integer `-1`, expected u32"},
      {main_with("width", "4294967296"), "record `main`: field `width`: invalid value: integer `4294967296`, expected u32"},
      {main_with("x", "2147483648"), "record `main`: field `x`: invalid value: integer `2147483648`, expected i32"},
      {main_with("prev_y", "-2147483649"), "record `main`: field `prev_y`: invalid value: integer `-2147483649`, expected i32"},
      {main_with("visible", "1"), "record `main`: field `visible`: invalid type: integer `1`, expected a boolean"},
      {main_with("maximized", "null"), "record `main`: field `maximized`: invalid type: null, expected a boolean"},
      {main_with("decorated", "[true]"), "record `main`: field `decorated`: invalid type: sequence, expected a boolean"},
      {R"({"main": [1, 2]})", "record `main`: invalid type: sequence, expected a map"},
      {R"([])", "invalid type: sequence, expected a map"},
      {R"("main")", "invalid type: string \"main\", expected a map"},
      {"", "not JSON"},
      {std::string(kMainFile).substr(0, 60), "not JSON"},
      {std::string(kMainFile) + "x", "not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = vp::parse_window_states(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
      // The extra parentheses are needed because the preprocessor would otherwise split the macro
      // argument at the comma inside the braces.
      EXPECT_EQ(*parsed, (vp::WindowStates{{"main", kMain}}));
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().text, c.error);
    }
  }
}

// One good record and one broken one: nothing is kept. Unknown fields are ignored.
TEST(WindowStateFile, OneBrokenRecordDiscardsEveryRecord) {
  const std::string good = std::string(kMainFile);
  // Dropping the last two characters leaves the `main` record closed but the outer map open, so a
  // second record can follow. That one has only `width`, which makes it incomplete.
  const std::string both = good.substr(0, good.size() - 2) + ",\n  \"settings\": {\"width\": 1}\n}";
  EXPECT_FALSE(vp::parse_window_states(both).has_value());
  // The unknown field goes in front of `width`, and its value is a nested map and list, so the
  // parser has to skip a whole structure and still read the ten fields after it.
  const std::string extra = good.substr(0, 13) + "\"future\": {\"a\": [1]}, " + good.substr(13);
  const auto parsed = vp::parse_window_states(extra);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
  EXPECT_EQ(parsed->at("main"), kMain);
}

// With 20,000 levels, code that recursed once per bracket could exhaust the stack. The first two
// texts fail because a list stands where a map is expected; in the third the same nesting sits in
// an ignored field, so depth alone must not cause a refusal.
TEST(WindowStateFile, DeepNestingIsRefusedWithoutCrashing) {
  const std::string deep = std::string(20'000, '[') + std::string(20'000, ']');
  EXPECT_FALSE(vp::parse_window_states(deep).has_value());
  EXPECT_FALSE(vp::parse_window_states(R"({"main": )" + deep + "}").has_value());
  const std::string good = kMainFile;
  const std::string hidden = good.substr(0, 13) + "\"future\": " + deep + ", " + good.substr(13);
  const auto parsed = vp::parse_window_states(hidden);  // an unknown deep field is skipped
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
  EXPECT_EQ(parsed->at("main"), kMain);
}

// Loading has no error result: a missing file, a record without `width` and a folder in place of
// the file all look like an empty cache to the caller. The good file comes last and shows that the
// same path does load once its content is valid.
TEST(WindowStateFile, LoadGivesAnEmptyCacheForAnythingButAGoodFile) {
  TempDir dir;
  const auto file = dir.path() / ".window-state.json";
  EXPECT_TRUE(vp::load_window_states(file).empty());
  write_file(file, main_with("width", nullptr));
  EXPECT_TRUE(vp::load_window_states(file).empty());
  EXPECT_TRUE(vp::load_window_states(dir.path()).empty());  // a folder
  write_file(file, kMainFile);
  EXPECT_EQ(vp::load_window_states(file), (vp::WindowStates{{"main", kMain}}));
}

TEST(WindowStateFile, SaveCreatesTheFolderAndReportsTheOsText) {
  TempDir dir;
  const auto file = dir.path() / "config" / "ai.korvane.velvix" / ".window-state.json";
  ASSERT_TRUE(vp::save_window_states(file, {{"main", kMain}}).has_value());
  EXPECT_EQ(read_file(file), kMainFile);
  // A plain file stands where the parent folder should be, so the save must fail whatever the
  // records are; the empty map is enough. Error 20 is ENOTDIR on Linux, and the expected text
  // holds both the system's wording and the number.
  write_file(dir.path() / "blocker", "");
  const auto failed = vp::save_window_states(dir.path() / "blocker" / ".window-state.json", {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "Not a directory (os error 20)");
}

// A corner is inside when left <= x < right and top <= y < bottom.
TEST(MonitorRule, CornersEdgesAndMonitors) {
  // The primary and the monitor to its right meet at x = 1920. Because right edges are excluded, a
  // corner at 1920 belongs to the right one alone.
  const Rect primary{0, 0, 1920, 1080};
  const Rect right_of{1920, 0, 1920, 1080};
  const Rect left_of{-1280, 0, 1280, 1024};  // a monitor left of the primary
  struct Case {
    const char* name;
    Rect window;
    Rect monitor;
    bool touches;
  };
  // One corner inside is enough, and the right and bottom corners are `x + width` and `y + height`
  // with nothing subtracted. A window at x = -800 with width 800 has its right corner at 0 and
  // touches; at -801 the corner is at -1 and does not. A window that covers the monitor has
  // corners at -10 and 2990, so it counts as not touching. In the last row the monitor's right
  // edge is -2147483648 + 4294967295 = 2147483647, equal to the window's x and so excluded; 32-bit
  // sums would wrap.
  const std::vector<Case> cases = {
      {"fully inside", {100, 100, 800, 600}, primary, true},
      {"top-left on the monitor's origin", {0, 0, 800, 600}, primary, true},
      {"only the top-right corner, on the left edge", {-800, 100, 800, 600}, primary, true},
      {"only the bottom-left corner, on the top edge", {100, -600, 800, 600}, primary, true},
      {"top-left on the right edge", {1920, 100, 800, 600}, primary, false},
      {"top-left on the bottom edge", {100, 1080, 800, 600}, primary, false},
      {"top-left one pixel inside the bottom-right", {1919, 1079, 800, 600}, primary, true},
      {"right edge one pixel short of the left edge", {-801, 100, 800, 600}, primary, false},
      {"covers the monitor with no corner in it", {-10, -10, 3000, 2000}, primary, false},
      {"spanning two monitors: the left one", {1500, 100, 800, 600}, primary, true},
      {"spanning two monitors: the right one", {1500, 100, 800, 600}, right_of, true},
      {"on a monitor with negative x", {-1000, 200, 800, 600}, left_of, true},
      {"on a monitor with negative x, not the primary", {-1000, 200, 800, 600}, primary, false},
      {"far away", {5000, 5000, 800, 600}, primary, false},
      {"empty monitor", {0, 0, 800, 600}, {0, 0, 0, 0}, false},
      {"extremes do not overflow", {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
                                    std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max()},
       {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max()},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vp::touches(c.window, c.monitor), c.touches);
  }
}

const std::vector<Rect> kTwoMonitors = {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
constexpr WindowSnapshot kCreated{.width = 1200, .height = 800, .x = 30, .y = 40, .maximized = false, .minimized = false,
                              .visible = false, .decorated = true, .fullscreen = false};

TEST(RestorePlan, WithoutARecordTheWindowIsRecordedAndShown) {
  // A default record counts the same as no record at all, so both inputs must give the same plan.
  for (const std::optional<WindowRecord>& record : {std::optional<WindowRecord>{}, std::optional(vp::kDefaultRecord)}) {
    const auto plan = vp::plan_restore(record, kCreated, kTwoMonitors, /*can_stay_hidden=*/true);
    // The new record copies the created window, including `visible = false`, while the plan still
    // shows the window. No position or size step is expected, since the window already has the
    // values being recorded.
    EXPECT_EQ(plan, (vp::RestorePlan{.show = true,
                                     .new_record = WindowRecord{.width = 1200, .height = 800, .x = 30, .y = 40,
                                                                .prev_x = 0, .prev_y = 0, .maximized = false,
                                                                .visible = false, .decorated = true,
                                                                .fullscreen = false}}));
  }
}

TEST(RestorePlan, Table) {
  struct Case {
    const char* name;
    WindowRecord record;
    std::vector<Rect> monitors;
    bool can_stay_hidden;
    std::uint32_t flags;
    vp::RestorePlan plan;
  };
  // For a maximized record `x` and `y` hold the maximized corner, and `prev_x` and `prev_y` hold
  // the place before it. The plan must use the second pair, 2100 and 300, or leaving the maximized
  // state would not bring the window back there.
  WindowRecord maximized = kMain;
  maximized.maximized = true;
  maximized.x = 1920;  // where maximizing on the second monitor put it
  maximized.y = 0;
  maximized.prev_x = 2100;
  maximized.prev_y = 300;
  WindowRecord hidden = kMain;
  hidden.visible = false;
  WindowRecord on_second = kMain;
  // With width 1440 the corners lie at x = 2500 and 3940, both on the second monitor (1920 to
  // 4480) and both off the first.
  on_second.x = 2500;
  WindowRecord odd = kMain;
  odd.decorated = false;
  odd.fullscreen = true;
  odd.width = 0;
  // The flags choose which steps are restored. Without `kVisible` a record saved as hidden does
  // not keep the window hidden, so `show` is true; with `kVisible` it stays hidden only if
  // `can_stay_hidden` is true as well. A position that touches no monitor is dropped while the
  // size is kept, and a zero width drops the size while the position is kept.
  const std::vector<Case> cases = {
      {"normal", kMain, kTwoMonitors, true, vp::kAllStateFlags,
       {.decorated = true, .position = vp::Point{100, 50}, .size = vp::InnerSize{1440, 900}, .maximize = false,
        .fullscreen = false, .show = true}},
      {"maximized goes to its place before the maximize", maximized, kTwoMonitors, true, vp::kAllStateFlags,
       {.decorated = true, .position = vp::Point{2100, 300}, .size = vp::InnerSize{1440, 900}, .maximize = true,
        .fullscreen = false, .show = true}},
      {"second monitor unplugged: size only", on_second, {kTwoMonitors[0]}, true, vp::kAllStateFlags,
       {.decorated = true, .size = vp::InnerSize{1440, 900}, .fullscreen = false, .show = true}},
      {"no monitors reported", kMain, {}, true, vp::kAllStateFlags,
       {.decorated = true, .size = vp::InnerSize{1440, 900}, .fullscreen = false, .show = true}},
      {"saved hidden stays hidden", hidden, kTwoMonitors, true, vp::kAllStateFlags,
       {.decorated = true, .position = vp::Point{100, 50}, .size = vp::InnerSize{1440, 900}, .fullscreen = false,
        .show = false}},
      {"saved hidden, no way back: shown", hidden, kTwoMonitors, false, vp::kAllStateFlags,
       {.decorated = true, .position = vp::Point{100, 50}, .size = vp::InnerSize{1440, 900}, .fullscreen = false,
        .show = true}},
      {"undecorated full-screen, zero width: no size step", odd, kTwoMonitors, true, vp::kAllStateFlags,
       {.decorated = false, .position = vp::Point{100, 50}, .fullscreen = true, .show = true}},
      {"size flag only", maximized, kTwoMonitors, true, vp::kSize, {.size = vp::InnerSize{1440, 900}, .show = true}},
      {"visible flag only", hidden, kTwoMonitors, true, vp::kVisible, {.show = false}},
      {"everything but visible", hidden, kTwoMonitors, true, vp::kAllStateFlags & ~vp::kVisible,
       {.decorated = true, .position = vp::Point{100, 50}, .size = vp::InnerSize{1440, 900}, .fullscreen = false,
        .show = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vp::plan_restore(c.record, kCreated, c.monitors, c.can_stay_hidden, c.flags), c.plan);
  }
}

TEST(Capture, MinimizedAndMaximizedKeepTheNormalSizeAndPlace) {
  struct Case {
    const char* name;
    WindowSnapshot window;
    WindowRecord expected;
  };
  const WindowSnapshot normal{.width = 1000, .height = 700, .x = 5, .y = 6, .maximized = false, .minimized = false,
                          .visible = true, .decorated = false, .fullscreen = false};
  WindowSnapshot minimized = normal;
  minimized.minimized = true;
  minimized.x = -32000;
  minimized.width = 160;
  WindowSnapshot maximized = normal;
  maximized.maximized = true;
  maximized.width = 1920;
  maximized.x = 0;
  WindowSnapshot zero = normal;
  zero.width = 0;
  WindowSnapshot hidden_fullscreen = normal;
  hidden_fullscreen.visible = false;
  hidden_fullscreen.fullscreen = true;

  auto with = [](WindowRecord r, auto change) {
    change(r);
    return r;
  };
  // Each expected record starts from `kMain` and lists just the fields that `capture` takes from
  // the window. `prev_x` and `prev_y` stay at 7 and -3 throughout, as only move events shift them.
  // Decoration is taken even from a minimized window. A zero width rejects the height too: it
  // stays 900 although the window reports 700.
  const std::vector<Case> cases = {
      {"normal", normal, with(kMain, [](WindowRecord& r) { r.width = 1000; r.height = 700; r.x = 5; r.y = 6; r.decorated = false; })},
      {"minimized", minimized, with(kMain, [](WindowRecord& r) { r.decorated = false; })},
      {"maximized", maximized, with(kMain, [](WindowRecord& r) { r.maximized = true; r.decorated = false; })},
      {"zero size keeps the size, takes the place", zero, with(kMain, [](WindowRecord& r) { r.x = 5; r.y = 6; r.decorated = false; })},
      {"hidden full-screen", hidden_fullscreen,
       with(kMain, [](WindowRecord& r) { r.width = 1000; r.height = 700; r.x = 5; r.y = 6; r.decorated = false; r.visible = false; r.fullscreen = true; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vp::capture(kMain, c.window), c.expected);
  }
  // With the position flag alone, size and decoration stay as recorded although the window differs
  // in both.
  EXPECT_EQ(vp::capture(kMain, normal, vp::kPosition), with(kMain, [](WindowRecord& r) { r.x = 5; r.y = 6; }));
}

TEST(WindowStateCache, TrackingRules) {
  vp::WindowStateCache cache;
  cache.replace({{"main", kMain}});

  // Only this resize counts. The next two report a minimized and a maximized window, whose sizes
  // must not replace the normal one.
  cache.resized("main", 1000, 700, /*minimized=*/false, /*maximized=*/false);
  cache.resized("main", 160, 30, /*minimized=*/true, false);
  cache.resized("main", 1920, 1080, false, /*maximized=*/true);
  // An accepted move shifts the old place into `prev_x` and `prev_y`: 100, 50 goes there and 300,
  // 200 becomes current.
  cache.moved("main", 300, 200, false);
  cache.moved("main", -32000, -32000, /*minimized=*/true);
  // If a repeated place were treated as a move, 300, 200 would overwrite the previous place and
  // 100, 50 would be lost.
  cache.moved("main", 300, 200, false);  // the same place again
  // Events for a label without a record are dropped and do not create one.
  cache.resized("gone", 1, 1, false, false);
  cache.moved("gone", 1, 1, false);
  WindowRecord expected = kMain;
  expected.width = 1000;
  expected.height = 700;
  expected.prev_x = 100;
  expected.prev_y = 50;
  expected.x = 300;
  expected.y = 200;
  EXPECT_EQ(cache.record("main"), expected);
  EXPECT_FALSE(cache.record("gone").has_value());

  {
    // While the hold is alive, events leave the records unchanged. They arrive on the thread that
    // owns the hold, so they must return and not wait for it. The inner scope ends the hold before
    // tracking is checked again.
    const auto restoring = cache.hold_restoring();
    cache.resized("main", 10, 10, false, false);  // raised by the restore itself, on this thread
    cache.moved("main", 10, 10, false);
  }
  EXPECT_EQ(cache.record("main"), expected);
  // The same move that was ignored under the hold now counts, so the old x of 300 becomes
  // `prev_x`.
  cache.moved("main", 10, 10, false);
  EXPECT_EQ(cache.record("main")->prev_x, 300);
}

// Run one: no file; the window is recorded, moved, resized, maximized and the program exits.
// Run two: the file brings it back to its place, its size, then maximized.
TEST(WindowStateCache, MaximizedAtExitComesBackWhereItWas) {
  TempDir dir;
  const auto file = dir.path() / "ai.korvane.velvix" / ".window-state.json";
  {
    vp::WindowStateCache cache;
    cache.load(file);
    EXPECT_TRUE(cache.snapshot().empty());
    const WindowSnapshot created{.width = 1200, .height = 800, .x = 0, .y = 0, .visible = false};
    {
      // The restore also stores the first record, which the moves and resizes below need, as
      // events for unknown labels are ignored.
      const auto restoring = cache.hold_restoring();
      const auto plan = cache.restore("main", created, kTwoMonitors, true);
      EXPECT_TRUE(plan.show);
      EXPECT_FALSE(plan.position.has_value());
    }
    cache.moved("main", 400, 300, false);
    cache.resized("main", 1440, 900, false, false);
    // `moved` is told about minimizing but not about maximizing, so this looks like an ordinary
    // move. The normal place survives as the previous one: 400, 300 shifts to `prev_x` and
    // `prev_y`, and 0, 0 becomes current.
    cache.moved("main", 0, 0, false);  // maximize moves it to the monitor's corner ...
    cache.moved("main", 0, 0, false);  // ... and the system may say so twice
    cache.resized("main", 1920, 1050, false, true);
    const WindowSnapshot at_exit{.width = 1920, .height = 1050, .x = 0, .y = 0, .maximized = true, .visible = true};
    // Saving asks the callback for each recorded window's present state and captures it before
    // writing. An empty answer means there is no live window to capture.
    ASSERT_TRUE(cache.save(file, [&](const std::string& label) -> std::optional<WindowSnapshot> {
      if (label == "main") return at_exit;
      return std::nullopt;
    }).has_value());
  }
  const auto saved = vp::load_window_states(file);
  ASSERT_EQ(saved.count("main"), 1u);
  // The size is still 1440 by 900, because both the maximized resize event and the maximized
  // snapshot at exit leave it alone.
  EXPECT_EQ(saved.at("main"), (WindowRecord{.width = 1440, .height = 900, .x = 0, .y = 0, .prev_x = 400, .prev_y = 300,
                                            .maximized = true, .visible = true, .decorated = true, .fullscreen = false}));
  vp::WindowStateCache next;
  next.load(file);
  const auto restoring = next.hold_restoring();
  EXPECT_EQ(next.restore("main", kCreated, kTwoMonitors, true),
            (vp::RestorePlan{.decorated = true, .position = vp::Point{400, 300}, .size = vp::InnerSize{1440, 900},
                             .maximize = true, .fullscreen = false, .show = true}));
}

TEST(WindowStateCache, MinimizedAtExitKeepsItsLastNormalSizeAndPlace) {
  TempDir dir;
  const auto file = dir.path() / ".window-state.json";
  vp::WindowStateCache cache;
  cache.replace({{"main", kMain}});
  // The snapshot carries the tiny size and far-off place of a minimized window; none of these four
  // numbers may reach the file.
  const WindowSnapshot minimized{.width = 160, .height = 28, .x = -32000, .y = -32000, .minimized = true, .visible = true};
  ASSERT_TRUE(cache.save(file, [&](const std::string&) { return std::optional(minimized); }).has_value());
  EXPECT_EQ(vp::load_window_states(file).at("main"), kMain);
}

// A window closed earlier keeps what was captured when it closed; reopened, it comes back there.
TEST(WindowStateCache, ClosedWindowKeepsItsCaptureAndReopensThere) {
  TempDir dir;
  const auto file = dir.path() / ".window-state.json";
  vp::WindowStateCache cache;
  {
    const auto restoring = cache.hold_restoring();
    // The plan is not needed here; the call is made to create the `settings` record, without which
    // the following move would be ignored.
    cache.restore("settings", kCreated, kTwoMonitors, true);
  }
  cache.moved("settings", 2000, 100, false);
  const WindowSnapshot at_close{.width = 900, .height = 600, .x = 2000, .y = 100, .visible = true};
  cache.capture("settings", at_close);
  // This reads the cache and not the file, which has not been written yet. The captured place,
  // 2000, 100, lies on the second monitor, so the plan keeps the position.
  const auto reopened = cache.restore("settings", kCreated, kTwoMonitors, true);
  EXPECT_EQ(reopened.position, (vp::Point{2000, 100}));
  EXPECT_EQ(reopened.size, (vp::InnerSize{900, 600}));
  // The callback has no window to offer for any label, yet the record must still be written from
  // what the cache holds.
  ASSERT_TRUE(cache.save(file, [](const std::string&) { return std::optional<WindowSnapshot>{}; }).has_value());
  EXPECT_EQ(vp::load_window_states(file).at("settings").x, 2000);
}

// A file with one record missing `width` is ignored whole and rewritten at exit.
TEST(WindowStateCache, BrokenFileIsReplacedAtExit) {
  TempDir dir;
  const auto file = dir.path() / ".window-state.json";
  write_file(file, main_with("width", nullptr));
  vp::WindowStateCache cache;
  cache.load(file);
  EXPECT_TRUE(cache.snapshot().empty());
  // The broken record left nothing behind, so `main` is treated as a window seen for the first
  // time and gets a new record.
  const auto plan = cache.restore("main", kCreated, kTwoMonitors, true);
  EXPECT_TRUE(plan.new_record.has_value());
  ASSERT_TRUE(cache.save(file, [](const std::string&) { return std::optional(kCreated); }).has_value());
  const auto rewritten = vp::load_window_states(file);
  EXPECT_EQ(rewritten.size(), 1u);
  // 1200 comes from the created window, which shows that the file now holds the new record and no
  // trace of the old 900 by 100, 50 data.
  EXPECT_EQ(rewritten.at("main").width, 1200u);
}

}  // namespace
