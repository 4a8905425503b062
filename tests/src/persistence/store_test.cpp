/*
 * Checks a JSON key-value store kept in a file, from decoding its load options to the registry
 * that gives one path one store id. Stores get hooks that tie them to the test: changes land in a
 * recorded event list, auto-save waits run on a fake clock, and file access goes through an OS
 * wrapper that counts writes and can be told to fail. A typical test opens a store, changes it,
 * advances the clock, then compares events, write count and file text. The counters and the event
 * list build up over a test, so expected numbers depend on the order of the steps.
 */
#include "src/persistence/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/backends/headless/headless_backend.hpp"
#include "framework/core/builder.hpp"
#include "support/json_args/json_args.hpp"
#include "tests/common/counting_os.hpp"
#include "tests/common/files.hpp"
#include "tests/common/temp_dir.hpp"

// Options are written with designated initializers that leave the other members at their
// defaults; g++ 12 warns about every member so left out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vp = velvix::persistence;
namespace ja = support::json_args;
namespace stdfs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;
using velvix::testing::CountingOs;
using velvix::testing::TempDir;
using velvix::testing::read_file;
using velvix::testing::write_file;

namespace {

// Depth counts the arrays themselves, the innermost being empty: 3 gives `[[[]]]`.
std::string deep_array(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The `options` of a load as the page's arguments decode them.
support::Result<vp::LoadOptions> decode_load_options(const json& args) {
  // A malformed `options` returns its error from here; a missing or null one leaves the optional
  // empty, and the next line turns that into the defaults.
  SUPPORT_TRY_ASSIGN(auto options, ja::optional<vp::LoadOptions>(args, "load", "options"));
  return options.value_or(vp::LoadOptions{});
}

// An application on the headless backend: its timers wait on the backend's fake clock.
struct HeadlessApp {
  HeadlessApp() {
    auto b = std::make_unique<fw::headless::HeadlessBackend>();
    // The raw pointer has to be taken before the move below, which leaves `b` null. It owns
    // nothing and is usable only while the backend handed to the builder lives.
    backend = b.get();
    auto built = fw::Builder(std::move(b)).build(fw::Context{});
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(built.has_value());
    app.emplace(*built);
  }
  fw::headless::HeadlessBackend* backend = nullptr;
  std::optional<fw::App> app;
};

struct Event {
  stdfs::path path;
  vp::StoreChange change;
  friend bool operator==(const Event&, const Event&) = default;
};

// The hooks point into the fixture, so a store must be released before it. Stores local to a test
// body are, and those in a derived fixture's members go before the members declared here.
class StoreTest : public ::testing::Test {
 protected:
  vp::StoreHooks hooks() {
    return {.on_change = [this](const stdfs::path& path, const vp::StoreChange& change) {
              // Stores may be changed from several threads at once, and each reports its changes
              // from there; the lock keeps the shared vector intact.
              const std::scoped_lock lock(events_mutex);
              events.push_back({path, change});
            },
            .timers = [this](std::function<void()> fn) { return headless.app->timer(std::move(fn)); },
            .os = &os};
  }
  // Each call opens another store on the same file, so a test can open again to see what a fresh
  // load finds.
  std::shared_ptr<vp::Store> open(const vp::LoadOptions& options = {}) { return vp::Store::open(file, options, hooks()); }
  // Drains the list: the next call sees only what happened since. It reads without `events_mutex`,
  // so it belongs where no other thread is changing a store. A bare `changes();` in a test throws
  // away the events of the setup.
  std::vector<vp::StoreChange> changes() {
    std::vector<vp::StoreChange> out;
    for (const auto& e : events) out.push_back(e.change);
    events.clear();
    return out;
  }

  TempDir dir;
  // The `data` folder does not exist at first: tests that write the file themselves create it, the
  // others leave that to the save. `dir` must stay declared before this member, whose initializer
  // uses it.
  stdfs::path file = dir.path() / "data" / "settings.json";
  void advance(milliseconds by) { headless.backend->advance(by); }

  HeadlessApp headless;  // the auto-save waits run on its fake clock
  CountingOs os;
  std::mutex events_mutex;
  std::vector<Event> events;
};

// Leaves `auto_save` at its default of 100 ms; tests that want no timed writes clear it
// afterwards.
vp::LoadOptions with_defaults(json defaults) {
  vp::LoadOptions options;
  options.defaults = std::move(defaults);
  return options;
}

TEST(LoadOptions, Table) {
  struct Case {
    const char* args;
    const char* error;  // nullptr: check `check`
    std::function<void(const vp::LoadOptions&)> check;
  };
  // An empty optional means no auto-save at all and comes from `false`; it differs from 0 ms,
  // which saves at each change.
  const auto auto_save = [](std::optional<milliseconds> expected) {
    return [=](const vp::LoadOptions& o) { EXPECT_EQ(o.auto_save, expected); };
  };
  // Rows without an error text carry a check, rows with one stop there and leave `check` empty.
  // The accepted delays end at 4294967295, the largest 32-bit unsigned number; one more is
  // refused, as are negative, fractional and quoted numbers.
  const std::vector<Case> cases = {
      {R"({"path": "s.json"})", nullptr, auto_save(milliseconds(100))},
      {R"({"options": null})", nullptr, auto_save(milliseconds(100))},
      {R"({"options": {}})", nullptr, auto_save(milliseconds(100))},
      {R"({"options": {"autoSave": true}})", nullptr, auto_save(milliseconds(100))},
      {R"({"options": {"autoSave": false}})", nullptr, auto_save(std::nullopt)},
      {R"({"options": {"autoSave": 0}})", nullptr, auto_save(milliseconds(0))},
      {R"({"options": {"autoSave": 250}})", nullptr, auto_save(milliseconds(250))},
      {R"({"options": {"autoSave": 4294967295}})", nullptr, auto_save(milliseconds(4294967295))},
      {R"({"options": {"autoSave": null}})", nullptr, auto_save(milliseconds(100))},
      {R"({"options": {"defaults": {"theme": "dark"}, "createNew": true, "overrideDefaults": true,
                       "serializeFnName": "yaml", "deserializeFnName": "toml", "other": 1}})",
       nullptr,
       [](const vp::LoadOptions& o) {
         // The row also holds a member named `other`, which no option uses: unknown members are
         // passed over without an error.
         EXPECT_EQ(o.defaults, (json{{"theme", "dark"}}));
         EXPECT_TRUE(o.create_new);
         EXPECT_TRUE(o.override_defaults);
         EXPECT_EQ(o.serialize_fn_name, "yaml");
         EXPECT_EQ(o.deserialize_fn_name, "toml");
       }},
      {R"({"options": {"autoSave": 4294967296}})",
       "invalid args `options` for command `load`: invalid value: integer `4294967296`, expected a boolean or a number of milliseconds"},
      {R"({"options": {"autoSave": -1}})",
       "invalid args `options` for command `load`: invalid value: integer `-1`, expected a boolean or a number of milliseconds"},
      {R"({"options": {"autoSave": 1.5}})",
       "invalid args `options` for command `load`: invalid type: floating point `1.5`, expected a boolean or a number of milliseconds"},
      {R"({"options": {"autoSave": "100"}})",
       "invalid args `options` for command `load`: invalid type: string \"100\", expected a boolean or a number of milliseconds"},
      {R"({"options": {"defaults": [1]}})", "invalid args `options` for command `load`: invalid type: sequence, expected a map"},
      {R"({"options": {"createNew": "yes"}})",
       "invalid args `options` for command `load`: invalid type: string \"yes\", expected a boolean"},
      {R"({"options": {"overrideDefaults": 1}})",
       "invalid args `options` for command `load`: invalid type: integer `1`, expected a boolean"},
      {R"({"options": {"serializeFnName": 5}})",
       "invalid args `options` for command `load`: invalid type: integer `5`, expected a string"},
      {R"({"options": []})", "invalid args `options` for command `load`: invalid type: sequence, expected a map"},
      {R"([1])", "invalid args `options` for command `load`: invalid type: sequence, expected a map"},
  };
  // Built natively rather than parsed, a small number is a signed integer.
  EXPECT_EQ(decode_load_options(json{{"options", {{"autoSave", 0}}}})->auto_save, milliseconds(0));
  for (const auto& c : cases) {
    // Names the failing row in the output, since all rows share the same assertions.
    SCOPED_TRACE(c.args);
    const auto options = decode_load_options(json::parse(c.args));
    if (c.error == nullptr) {
      ASSERT_TRUE(options.has_value()) << options.error().text;
      c.check(*options);
    } else {
      ASSERT_FALSE(options.has_value());
      EXPECT_EQ(options.error().text, c.error);
    }
  }
}

TEST(LoadOptions, FormatNamesAreNeverFound) {
  vp::LoadOptions options;
  EXPECT_TRUE(vp::check_formats(options).has_value());
  options.deserialize_fn_name = "toml";
  EXPECT_EQ(vp::check_formats(options).error().text, "Deserialize Function \"toml\" not found");
  // With both names set the serializer is the one reported, so its check comes first.
  options.serialize_fn_name = "yaml";
  EXPECT_EQ(vp::check_formats(options).error().text, "Serialize Function \"yaml\" not found");
}

TEST_F(StoreTest, DefaultsWithTheFileLaidOver) {
  stdfs::create_directories(file.parent_path());
  write_file(file, R"({"zoom": 1.2, "theme": "light"})");
  // Merged key by key: `theme` is in both and the file's `light` wins, `lang` survives from the
  // defaults, `zoom` comes from the file.
  auto laid = open(with_defaults({{"theme", "dark"}, {"lang", "en"}}));
  EXPECT_EQ(laid->contents(), (json{{"theme", "light"}, {"lang", "en"}, {"zoom", 1.2}}));
  auto options = with_defaults({{"theme", "dark"}, {"lang", "en"}});
  // Now the file's object stands alone: `lang`, known only to the defaults, is gone.
  options.override_defaults = true;
  EXPECT_EQ(open(options)->contents(), (json{{"theme", "light"}, {"zoom", 1.2}}));
  // Takes precedence over `override_defaults`, which is still set: the file is not read and the
  // defaults are the whole contents.
  options.create_new = true;
  EXPECT_EQ(open(options)->contents(), (json{{"theme", "dark"}, {"lang", "en"}}));
  EXPECT_TRUE(changes().empty());  // loading announces nothing
}

// Opening has no error to return, so content that cannot be used counts as no file at all. Compare
// `reload`, which reports the same conditions.
TEST_F(StoreTest, UnreadableFileKeepsTheDefaults) {
  stdfs::create_directories(file.parent_path());
  // Covers an empty file, cut-off JSON, valid JSON that is not an object, broken text encoding,
  // and nesting far beyond the limit.
  const std::vector<std::string> unreadable = {
      "", "{\"a\": ", "[1, 2]", "\"text\"",
      "{\"a\": \"\xff\"}", "{\"a\": \"\xe2\x82\"}", "{\"a\": \"\\udc00\"}",  // bad UTF-8, cut UTF-8, lone surrogate
      "{\"a\": " + deep_array(20'000) + "}"};
  for (const std::string& content : unreadable) {
    // Shortened because the deeply nested case is over 40,000 characters long.
    SCOPED_TRACE(content.substr(0, 40));
    write_file(file, content);
    EXPECT_EQ(open(with_defaults({{"theme", "dark"}}))->contents(), (json{{"theme", "dark"}}));
  }
  // A missing file without defaults gives an empty object, not null.
  stdfs::remove(file);
  EXPECT_EQ(open()->contents(), json::object());
}

TEST_F(StoreTest, ReadingMembers) {
  auto store = open(vp::LoadOptions{.auto_save = std::nullopt});
  // Null is an ordinary value to store, not a way to remove the key; the reads below depend on
  // that.
  ASSERT_TRUE(store->set("b", nullptr).has_value());
  ASSERT_TRUE(store->set("a", {{"x", 1}}).has_value());
  // The flag is what separates a missing key from a stored null, since both come with a null
  // value.
  EXPECT_EQ(store->get("missing"), std::pair(json(), false));
  EXPECT_EQ(store->get("b"), std::pair(json(), true));
  EXPECT_EQ(store->get("a"), std::pair(json{{"x", 1}}, true));
  EXPECT_TRUE(store->has("b"));
  EXPECT_FALSE(store->has("c"));
  // Keys come back sorted, not in the order they were set: `b` went in first. Values and entries
  // follow the same order.
  EXPECT_EQ(store->keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(store->values(), (std::vector<json>{{{"x", 1}}, nullptr}));
  EXPECT_EQ(store->entries(), (std::vector<std::pair<std::string, json>>{{"a", {{"x", 1}}}, {"b", nullptr}}));
  EXPECT_EQ(store->length(), 2u);
}

// Any value of the page is taken as it is: the bridge has measured its depth (see the plugin's
// tests for what a page meets).
TEST(StoreValue, TheDecoderTakesAnyValue) {
  const auto deepest = ja::required<vp::StoreValue>(json{{"value", json::parse(deep_array(512))}}, "set", "value");
  ASSERT_TRUE(deepest.has_value());
  EXPECT_EQ(deepest->json, json::parse(deep_array(512)));
  // A null `value` member counts as present, so the required argument decodes to JSON null rather
  // than failing as missing.
  EXPECT_EQ(ja::required<vp::StoreValue>(json{{"value", nullptr}}, "set", "value")->json, json());
}

TEST_F(StoreTest, ChangesAreAnnouncedInOrderAndOnlyWhenReal) {
  auto store = open(vp::LoadOptions{.auto_save = std::nullopt});
  ASSERT_TRUE(store->set("b", 2).has_value());
  ASSERT_TRUE(store->set("a", "x").has_value());
  // Set to null and removal both carry a null value in their events; the last field, true against
  // false, tells them apart.
  ASSERT_TRUE(store->set("a", nullptr).has_value());
  EXPECT_TRUE(store->remove("a"));
  // The key is already gone: the answer is false and no fifth event appears in the list below.
  EXPECT_FALSE(store->remove("a"));
  EXPECT_EQ(changes(), (std::vector<vp::StoreChange>{
                           {"b", 2, true}, {"a", "x", true}, {"a", nullptr, true}, {"a", nullptr, false}}));
  ASSERT_TRUE(store->set("c", 3).has_value());
  changes();
  // The events follow key order, `b` before `c`.
  store->reset();  // no defaults: every key removed, one event each
  EXPECT_EQ(changes(), (std::vector<vp::StoreChange>{{"b", nullptr, false}, {"c", nullptr, false}}));
  EXPECT_EQ(store->contents(), json::object());
  // Clearing an empty store changes nothing, so it announces nothing.
  store->clear();
  EXPECT_TRUE(changes().empty());
}

TEST_F(StoreTest, ResetWithDefaultsAnnouncesOnlyRealChanges) {
  auto options = with_defaults({{"theme", "dark"}, {"zoom", 1}, {"tabs", {1, 2}}});
  options.auto_save = std::nullopt;
  auto store = open(options);
  ASSERT_TRUE(store->set("zoom", 1.5).has_value());
  ASSERT_TRUE(store->set("extra", true).has_value());
  EXPECT_TRUE(store->remove("tabs"));
  changes();
  // Goes back to the defaults key by key: `extra` is not among them and is removed, `tabs`
  // returns, `zoom` goes from 1.5 to 1. `theme` already matches and gets no event. The three
  // events come in key order.
  store->reset();
  EXPECT_EQ(changes(), (std::vector<vp::StoreChange>{
                           {"extra", nullptr, false}, {"tabs", json{1, 2}, true}, {"zoom", 1, true}}));
  EXPECT_EQ(store->contents(), (json{{"theme", "dark"}, {"zoom", 1}, {"tabs", {1, 2}}}));
  // The contents equal the defaults by now, so a second reset is silent.
  store->reset();
  EXPECT_TRUE(changes().empty());
  // Unlike a reset, this drops the default keys too and leaves the store empty.
  store->clear();
  EXPECT_EQ(changes(), (std::vector<vp::StoreChange>{
                           {"tabs", nullptr, false}, {"theme", nullptr, false}, {"zoom", nullptr, false}}));
}

TEST_F(StoreTest, SaveWritesTheContentsPrivately) {
  auto store = open();
  ASSERT_TRUE(store->set("theme", "dark").has_value());
  ASSERT_TRUE(store->set("sizes", {1, 2}).has_value());
  ASSERT_TRUE(store->save().has_value());
  // Indented by two spaces, keys sorted, no newline at the end. A change in this layout would
  // alter the files users have on disk.
  EXPECT_EQ(read_file(file), "{\n  \"sizes\": [\n    1,\n    2\n  ],\n  \"theme\": \"dark\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone. The folder made by the save is likewise closed to others, with 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(os.writes(), 1);

  stdfs::remove_all(file.parent_path());  // the folder vanished meanwhile: made again
  ASSERT_TRUE(store->save().has_value());
  EXPECT_EQ(json::parse(read_file(file)), store->contents());
}

// A failed save answers with the OS text; the old file and the contents in memory are untouched.
TEST_F(StoreTest, FailedSaveKeepsFileAndContents) {
  auto store = open(vp::LoadOptions{.auto_save = std::nullopt});
  ASSERT_TRUE(store->set("v", 1).has_value());
  ASSERT_TRUE(store->save().has_value());
  const std::string saved = read_file(file);
  // Large enough that the 4096-byte chunks set further down need at least 25 writes (100,000 /
  // 4096 is about 24.4).
  ASSERT_TRUE(store->set("v", std::string(100'000, 'x')).has_value());
  const json contents = store->contents();

  struct Case {
    int write_errno;
    int open_errno;
    const char* error;
  };
  // An errno of 0 means that call does not fail, so each row breaks either writing or opening, not
  // both.
  for (const auto& c : {Case{ENOSPC, 0, "No space left on device (os error 28)"},
                        Case{EIO, 0, "Input/output error (os error 5)"},
                        Case{0, EACCES, "Permission denied (os error 13)"}}) {
    SCOPED_TRACE(c.error);
    os.write_errno = c.write_errno;
    os.open_errno = c.open_errno;
    const auto result = store->save();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, c.error);
    EXPECT_EQ(read_file(file), saved);
    EXPECT_EQ(store->contents(), contents);
    // Counts the folder's entries: only the store's own file may be there, so a failed save must
    // leave no partial or temporary file behind.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(file.parent_path()), stdfs::directory_iterator()), 1);
  }
  os.write_errno = 0;
  os.open_errno = 0;
  os.max_chunk = 4096;  // short writes are continued
  // The earlier failures do not stick: the same unsaved contents go out once the OS works again.
  ASSERT_TRUE(store->save().has_value());
  EXPECT_EQ(json::parse(read_file(file)), contents);
}

TEST_F(StoreTest, ValueThatCannotBeWrittenFailsTheSave) {
  auto store = open();
  // Setting accepts the lone byte without looking at its encoding; the fault shows only when the
  // contents are turned into text, at index 0 of this string.
  ASSERT_TRUE(store->set("bad", "\xff").has_value());
  const auto saved = store->save();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().text, "Failed to serialize store. invalid UTF-8 byte at index 0: 0xFF");
  // The text is built before the file is made, so a value that cannot be serialized leaves nothing
  // on disk.
  EXPECT_FALSE(stdfs::exists(file));
}

TEST_F(StoreTest, DeepestAcceptedValueIsSavedAndReadBack) {
  auto store = open();
  // In the file the value sits inside the store's own object, so 511 arrays make 512 levels, the
  // most a load accepts.
  ASSERT_TRUE(store->set("deep", json::parse(deep_array(511))).has_value());
  // Refused when set, not at the save, so one value that is too deep cannot block saving the rest:
  // the save below succeeds.
  const auto refused = store->set("deeper", json::parse(deep_array(513)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "JSON value nested deeper than 512 levels");
  ASSERT_TRUE(store->save().has_value());
  EXPECT_EQ(open()->get("deep").first, json::parse(deep_array(511)));
}

TEST_F(StoreTest, ReloadReadsTheFileAndAnnouncesNothing) {
  auto store = open(with_defaults({{"theme", "dark"}}));
  ASSERT_TRUE(store->set("local", 1).has_value());
  ASSERT_TRUE(store->save().has_value());
  // Replaces the file behind the store's back, as another program might.
  write_file(file, R"({"remote": 2})");
  changes();
  // Taken after the explicit save, so the comparison below sees only writes that the reloads
  // cause.
  const int writes = os.writes();

  // With false the file is laid over the current contents: `theme` and `local` stay though the
  // file lacks them, and `remote` is added.
  ASSERT_TRUE(store->reload(false).has_value());
  EXPECT_EQ(store->contents(), (json{{"theme", "dark"}, {"local", 1}, {"remote", 2}}));
  // With true the file's object replaces everything, even the keys that came from the defaults.
  ASSERT_TRUE(store->reload(true).has_value());
  EXPECT_EQ(store->contents(), (json{{"remote", 2}}));
  // Ten times the default delay: a reload is not a change and must not start an auto-save that
  // writes the file back.
  advance(milliseconds(1000));
  EXPECT_TRUE(changes().empty());
  EXPECT_EQ(os.writes(), writes);

  struct Case {
    std::string content;  // empty: no file
    const char* error;
  };
  // Each failure is returned as an error and leaves the contents of the last good reload in place.
  // In the cut-off case the text is 6 characters long, so its end is reported at column 7.
  const std::vector<Case> cases = {
      {"", "No such file or directory (os error 2)"},
      {"{\"a\": ", "Failed to deserialize store. parse error at line 1, column 7: syntax error while parsing value - "
                   "unexpected end of input; expected '[', '{', or a literal"},
      {"[1]", "Failed to deserialize store. invalid type: sequence, expected a map"},
      {"\"text\"", "Failed to deserialize store. invalid type: string \"text\", expected a map"},
      {"{\"a\": " + deep_array(20'000) + "}", "Failed to deserialize store. JSON value nested deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.content.empty()) {
      stdfs::remove(file);
    } else {
      write_file(file, c.content);
    }
    const auto result = store->reload(false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, c.error);
    EXPECT_EQ(store->contents(), (json{{"remote", 2}}));
  }
}

// Ten changes 10 ms apart: one write, 100 ms after the last; the wait restarted by each change
// leaves no earlier wait behind on the loop.
TEST_F(StoreTest, AutoSaveWritesOnceAfterABurst) {
  auto store = open();
  // The changes fall at 0, 10, up to 90 ms, and the clock stands at 100 when the loop ends. The
  // save is therefore due at 190, not at 100 as the first change alone would have it.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(store->set("n", i).has_value());
    advance(milliseconds(10));
  }
  EXPECT_EQ(headless.backend->pending_timers(), 1u);
  EXPECT_EQ(os.writes(), 0);
  advance(milliseconds(89));  // 99 ms after the last change
  EXPECT_EQ(os.writes(), 0);
  advance(milliseconds(1));
  EXPECT_EQ(os.writes(), 1);
  EXPECT_EQ(json::parse(read_file(file)), (json{{"n", 9}}));
  // The wait fires once and is not repeated while nothing changes.
  advance(milliseconds(10'000));
  EXPECT_EQ(os.writes(), 1);
}

TEST_F(StoreTest, AutoSaveDelays) {
  {
    // One write for the set and one for the remove, made within the calls: the clock is not
    // advanced here.
    auto store = open(vp::LoadOptions{.auto_save = milliseconds(0)});  // at once, every change
    ASSERT_TRUE(store->set("a", 1).has_value());
    EXPECT_TRUE(store->remove("a"));
    EXPECT_FALSE(store->remove("a"));  // not a change
    EXPECT_EQ(os.writes(), 2);
  }
  {
    auto store = open(vp::LoadOptions{.auto_save = std::nullopt});  // explicit saves and closing
    ASSERT_TRUE(store->set("a", 1).has_value());
    // The count stays at the 2 writes of the block above, however long the wait.
    advance(milliseconds(60'000));
    EXPECT_EQ(os.writes(), 2);
    ASSERT_TRUE(store->close().has_value());  // what changed since the last save is written
    EXPECT_EQ(os.writes(), 3);
    EXPECT_EQ(json::parse(read_file(file)), (json{{"a", 1}}));
    // Closing again succeeds without writing.
    ASSERT_TRUE(store->close().has_value());  // once
    ASSERT_TRUE(store->set("a", 2).has_value());
    // The call still reports success, although the value 2 set after closing stays in memory only.
    ASSERT_TRUE(store->save().has_value());  // a closed store writes nothing more
    EXPECT_EQ(os.writes(), 3);
  }
  {
    auto store = open(vp::LoadOptions{.auto_save = std::nullopt});
    ASSERT_TRUE(store->set("b", 1).has_value());
    ASSERT_TRUE(store->save().has_value());
    ASSERT_TRUE(store->close().has_value());  // saved already: nothing to write
    EXPECT_EQ(os.writes(), 4);
  }
  // The third store was released at the end of its block; already saved and closed, it adds no
  // write.
  EXPECT_EQ(os.writes(), 4);
}

TEST_F(StoreTest, PendingAutoSaveIsWrittenOnCloseAndCancelledBySave) {
  auto store = open(vp::LoadOptions{.auto_save = milliseconds(500)});
  ASSERT_TRUE(store->set("a", 1).has_value());
  ASSERT_TRUE(store->save().has_value());  // cancels the wait
  EXPECT_EQ(headless.backend->pending_timers(), 0u);
  advance(milliseconds(1000));
  EXPECT_EQ(os.writes(), 1);

  ASSERT_TRUE(store->set("a", 2).has_value());
  ASSERT_TRUE(store->close().has_value());  // the pending save, now
  // Exactly one more write, and the wait of that change is gone too: the advance below brings no
  // third.
  EXPECT_EQ(os.writes(), 2);
  EXPECT_EQ(json::parse(read_file(file)), (json{{"a", 2}}));
  advance(milliseconds(1000));
  EXPECT_EQ(os.writes(), 2);

  store = open(vp::LoadOptions{.auto_save = milliseconds(500)});  // a closed store writes no more: a new one
  ASSERT_TRUE(store->set("a", 3).has_value());
  // This is the `reset` of the shared pointer, not the store's own. Dropping the last reference
  // must write the pending change, so the timer may not keep the store alive.
  store.reset();  // released with a save pending
  EXPECT_EQ(os.writes(), 3);
  EXPECT_EQ(json::parse(read_file(file)), (json{{"a", 3}}));
  advance(milliseconds(1000));  // the timer went with the store
  EXPECT_EQ(os.writes(), 3);
}

TEST_F(StoreTest, FailedAutoSaveIsSilentAndRetriedByTheNextChange) {
  auto store = open();
  os.write_errno = ENOSPC;
  ASSERT_TRUE(store->set("a", 1).has_value());
  // The save fails here with nobody to tell; the change stays in memory and the store goes on
  // working.
  advance(milliseconds(100));
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_EQ(store->contents(), (json{{"a", 1}}));
  os.write_errno = 0;
  // Starts a new wait, and since a save writes the whole contents, the earlier `a` reaches the
  // file along with `b`.
  ASSERT_TRUE(store->set("b", 2).has_value());
  advance(milliseconds(100));
  EXPECT_EQ(json::parse(read_file(file)), (json{{"a", 1}, {"b", 2}}));
}

// Commands on several threads: every change is announced once, and for each key the last event
// carries the value the store ended with.
TEST_F(StoreTest, ConcurrentCommandsKeepEventsInStep) {
  // With a delay of 0 each change is written at once on the thread that made it, so no timer is
  // involved and the file must match the contents at the end.
  auto store = open(vp::LoadOptions{.auto_save = milliseconds(0)});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Only five keys, shared by all four threads, so that sets and removes of the same key
        // really collide.
        const std::string key = "k" + std::to_string(i % 5);
        // True for i = 3, 10, 17 and so on, 7 of the 50 rounds; a remove may find its key already
        // gone, so the result is not checked.
        if (i % 7 == 3) {
          store->remove(key);
        } else {
          ASSERT_TRUE(store->set(key, t * 100 + i).has_value());
        }
        if (i % 10 == 0) (void)store->save();
        (void)store->get(key);
      }
    });
  }
  // The events are read below without a lock, which is sound only once the threads have ended.
  for (auto& thread : threads) thread.join();
  std::map<std::string, json> last;
  // Later events overwrite earlier ones, leaving the last per key. The marker text cannot be
  // mistaken for a stored value, as the threads set only numbers.
  for (const auto& e : events) last[e.change.key] = e.change.exists ? e.change.value : json("<removed>");
  for (const auto& [key, value] : last) {
    const auto [now, exists] = store->get(key);
    EXPECT_EQ(exists ? now : json("<removed>"), value) << key;
  }
  EXPECT_EQ(json::parse(read_file(file)), store->contents());
}

// Adds a registry and the table that stands for a page's open resources. The registry knows paths
// and ids; the table holds the stores, and calls passed to `load` connect the two. Closing a store
// therefore takes two steps in these tests: `forget` in the registry and `erase` in the table.
class RegistryTest : public StoreTest {
 protected:
  // Some tests write files into the folder before any store could have created it.
  RegistryTest() { stdfs::create_directories(folders.data); }
  vp::StoreRegistry::Id add(std::shared_ptr<vp::Store> store) {
    // The counter is raised first, so the first id handed out is 41.
    table[++next_id] = std::move(store);
    return next_id;
  }
  // A load with the page's arguments, decoded as the plugin decodes them.
  support::Result<vp::StoreRegistry::Loaded> load(const json& args) {
    // Path before options: with both wrong, the path's error is the answer.
    SUPPORT_TRY_ASSIGN(const auto path, ja::required<std::string>(args, "load", "path"));
    SUPPORT_TRY_ASSIGN(const auto options, decode_load_options(args));
    // The first call lets the registry ask whether an id it remembers is still open, the second
    // puts a newly opened store into the table and gives back its id.
    return registry.load(path, options, folders, [this](auto id) { return table.contains(id); },
                         [this](auto store) { return add(std::move(store)); });
  }
  // get_store's answer: the id, or null.
  support::Result<json> get_store(const std::string& path) {
    // A refused path is an error; a permitted path with no open store gives an empty id, answered
    // as null.
    SUPPORT_TRY_ASSIGN(const auto id, registry.get_store(path, folders));
    return id ? json(*id) : json();
  }

  // With no further folders allowed, only paths under the data folder are accepted.
  vp::StoreFolders folders{.data = dir.path() / "share" / "ai.korvane.velvix", .allowed = {}};
  vp::StoreRegistry registry{hooks()};
  std::map<vp::StoreRegistry::Id, std::shared_ptr<vp::Store>> table;  // the page's resource table
  vp::StoreRegistry::Id next_id = 40;
};

TEST_F(RegistryTest, OnePathOneStore) {
  write_file(folders.data / "s.json", R"({"zoom": 1.2})");
  const auto first = load(json{{"path", "s.json"}, {"options", {{"defaults", {{"theme", "dark"}}}}}});
  ASSERT_TRUE(first.has_value()) << first.error().text;
  // Another spelling of the same path finds the open store. Its options no longer count: the
  // default `x` does not appear in the contents checked below.
  const auto second = load(json{{"path", "./s.json"}, {"options", {{"createNew", false}, {"defaults", {{"x", 1}}}}}});
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at(first->id)->contents(), (json{{"theme", "dark"}, {"zoom", 1.2}}));
  EXPECT_EQ(get_store("s.json"), json(first->id));
  EXPECT_EQ(get_store("other.json"), json());
  EXPECT_EQ(registry.find(folders.data / "s.json"), first->id);

  // createNew: a new id, empty contents, and the old id to close.
  const auto fresh = load(json{{"path", "s.json"}, {"options", {{"createNew", true}}}});
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(fresh->id, first->id);
  EXPECT_EQ(fresh->replaced, first->id);
  // Neither the file's `zoom` nor the first store's `theme` carries over; no defaults were given,
  // so it starts empty.
  EXPECT_EQ(table.at(fresh->id)->contents(), json::object());
  // The id must match as well as the path, otherwise a late close of a replaced store would
  // unregister its successor.
  registry.forget(folders.data / "s.json", first->id);  // closing the old id leaves the new one
  EXPECT_EQ(registry.find(folders.data / "s.json"), fresh->id);
  ASSERT_TRUE(table.at(fresh->id)->save().has_value());
  EXPECT_EQ(read_file(folders.data / "s.json"), "{}");

  // The id was closed: the path is free again, and the next load reads the file afresh.
  registry.forget(folders.data / "s.json", fresh->id);
  table.erase(fresh->id);
  EXPECT_EQ(get_store("s.json"), json());
  const auto again = load(json{{"path", "s.json"}});
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->id, fresh->id);
}

// createNew replaces a store whose auto-save is still waiting: the old store's last changes are
// written before anything of the new store, and its late wait writes nothing over them.
TEST_F(RegistryTest, WritesToOnePathFollowTheOrderOfTheChanges) {
  const auto first = load(json{{"path", "s.json"}, {"options", {{"autoSave", 500}}}});
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(table.at(first->id)->set("old", 1).has_value());  // its save waits 500 ms
  // Auto-save is off for the new store, so its only write is the explicit save below and the count
  // can be told apart.
  const auto fresh = load(json{{"path", "s.json"}, {"options", {{"createNew", true}, {"autoSave", false}}}});
  ASSERT_TRUE(fresh.has_value());
  ASSERT_EQ(fresh->replaced, first->id);
  ASSERT_TRUE(table.at(fresh->id)->set("new", 2).has_value());
  ASSERT_TRUE(table.at(fresh->id)->save().has_value());
  EXPECT_EQ(os.writes(), 2);  // the old store's change first, then the new store's
  // Runs past the old store's 500 ms. That store is still in the table and was not closed by the
  // test, yet it must not write `old` over the new file.
  advance(milliseconds(1000));
  EXPECT_EQ(os.writes(), 2);
  EXPECT_EQ(json::parse(read_file(folders.data / "s.json")), (json{{"new", 2}}));
}

// A path that was closed and is still writing its last changes: a load of it reads them.
TEST_F(RegistryTest, ALoadReadsWhatAClosingStoreWrites) {
  const auto first = load(json{{"path", "s.json"}, {"options", {{"autoSave", false}}}});
  ASSERT_TRUE(first.has_value());
  // Auto-save is off, so the value exists only in memory at this point.
  ASSERT_TRUE(table.at(first->id)->set("k", "v").has_value());
  auto closing = registry.forget(folders.data / "s.json", first->id);  // its close not yet run
  ASSERT_TRUE(closing);
  table.erase(first->id);
  // No line here closes the first store, so the load itself has to see that the change is in the
  // file before reading it.
  const auto again = load(json{{"path", "s.json"}});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(table.at(again->id)->contents(), (json{{"k", "v"}}));
}

TEST_F(RegistryTest, ClosedIdIsNotReturned) {
  const auto first = load(json{{"path", "s.json"}});
  ASSERT_TRUE(first.has_value());
  table.erase(first->id);  // closed without the registry hearing of it
  // The registry still remembers the id, but the table says it is not open, so a new store is
  // opened instead of a dead id being returned.
  const auto second = load(json{{"path", "s.json"}});
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->id, first->id);
  // The old store is already gone, so there is nothing left for the caller to close.
  EXPECT_FALSE(second->replaced.has_value());
}

TEST_F(RegistryTest, LoadErrors) {
  struct Case {
    json args;
    std::string error;
  };
  // A relative path that climbs out of the data folder and an absolute path elsewhere, tried at
  // the end, get different messages.
  const std::vector<Case> cases = {
      {json::object(), "invalid args `path` for command `load`: command load missing required key path"},
      {json{{"path", 5}}, "invalid args `path` for command `load`: invalid type: integer `5`, expected a string"},
      {json{{"path", "s.json"}, {"options", {{"autoSave", "soon"}}}},
       "invalid args `options` for command `load`: invalid type: string \"soon\", expected a boolean or a number of milliseconds"},
      {json{{"path", "../../.bashrc"}}, "store path \"../../.bashrc\" leads outside the data folder"},
      {json{{"path", "s.json"}, {"options", {{"serializeFnName", "yaml"}}}}, "Serialize Function \"yaml\" not found"},
      {json{{"path", "s.json"}, {"options", {{"deserializeFnName", "toml"}}}}, "Deserialize Function \"toml\" not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto loaded = load(c.args);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text, c.error);
  }
  // A failed load must not have put a store into the table, where no caller would know its id.
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(get_store("/etc/passwd").error().text,
            "store path \"/etc/passwd\" is outside the application's folders");
}

// At exit every registered store is saved, changed or not: a store from a missing file creates it.
TEST_F(RegistryTest, ExitSavesEveryOpenStore) {
  // Holds only its defaults, was never changed and has auto-save off, so nothing but the exit save
  // could create this file.
  ASSERT_TRUE(load(json{{"path", "a.json"}, {"options", {{"defaults", {{"k", 1}}}, {"autoSave", false}}}}).has_value());
  const auto b = load(json{{"path", "sub/b.json"}});
  ASSERT_TRUE(b.has_value());
  // The clock is not advanced, so the 100 ms wait is still pending when everything is saved. The
  // `sub` folder does not exist yet either.
  ASSERT_TRUE(table.at(b->id)->set("x", true).has_value());
  registry.save_all();
  EXPECT_EQ(json::parse(read_file(folders.data / "a.json")), (json{{"k", 1}}));
  EXPECT_EQ(json::parse(read_file(folders.data / "sub" / "b.json")), (json{{"x", true}}));
}

// The change sink looks the id up in the registry while a store's lock is held; loads replacing
// that very store run meanwhile. Nothing may deadlock.
TEST_F(RegistryTest, ChangeEventsLookUpTheRegistryWhileLoadsRun) {
  std::vector<std::optional<vp::StoreRegistry::Id>> seen;
  std::mutex seen_mutex;
  std::mutex table_mutex;
  vp::StoreHooks hooks_with_lookup = hooks();
  // The hook needs the registry, and the registry needs the hook to be built; the pointer breaks
  // the circle and is set before the first load.
  vp::StoreRegistry* self = nullptr;
  hooks_with_lookup.on_change = [&](const stdfs::path& path, const vp::StoreChange&) {
    // Looked up before `seen_mutex` is taken, so that lock is held only for the push and never
    // around the registry's own locking.
    const auto id = self->find(path);
    const std::scoped_lock lock(seen_mutex);
    seen.push_back(id);
  };
  // No timers are needed with a delay of 0, and the fake clock stays out of the threads.
  hooks_with_lookup.timers = nullptr;
  vp::StoreRegistry local(hooks_with_lookup);
  self = &local;
  std::map<vp::StoreRegistry::Id, std::shared_ptr<vp::Store>> ids;
  std::atomic<vp::StoreRegistry::Id> next{1};
  const auto do_load = [&](bool create_new) {
    return local.load("s.json", vp::LoadOptions{.auto_save = milliseconds(0), .create_new = create_new}, folders,
                      [&](auto id) {
                        const std::scoped_lock lock(table_mutex);
                        return ids.contains(id);
                      },
                      [&](auto store) {
                        const std::scoped_lock lock(table_mutex);
                        const auto id = next++;
                        ids[id] = std::move(store);
                        return id;
                      });
  };
  ASSERT_TRUE(do_load(false).has_value());
  std::thread loader([&] {
    for (int i = 0; i < 30; ++i) {
      const auto loaded = do_load(true);
      ASSERT_TRUE(loaded.has_value());
      // Taken out of the table under the lock but closed after it is released, so the table is not
      // locked while the old store closes.
      std::shared_ptr<vp::Store> old;
      {
        const std::scoped_lock lock(table_mutex);
        if (loaded->replaced) {
          old = ids[*loaded->replaced];
          ids.erase(*loaded->replaced);
        }
      }
      if (old) {
        local.forget(old->path(), *loaded->replaced);
        (void)old->close();
      }
    }
  });
  for (int i = 0; i < 200; ++i) {
    std::shared_ptr<vp::Store> any;
    {
      const std::scoped_lock lock(table_mutex);
      // Ids only grow, so the last entry is the newest store. The copied pointer keeps it alive if
      // the loader drops it from the table before the set below.
      if (!ids.empty()) any = ids.rbegin()->second;
    }
    if (any) {
      // May hit a store that was just replaced or closed; setting still succeeds there and
      // announces the change.
      ASSERT_TRUE(any->set("k", i).has_value());
    }
  }
  loader.join();
  // One event for each of the 200 sets. The table is never empty, because a new store goes in
  // before the old one is erased, `i` is a new value each time, and loads announce nothing.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
