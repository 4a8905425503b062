// The store plugin in the assembled program on the headless backend: the commands as a page calls
// them through the bridge, auto-save on the fake clock, change events, resources and exit.
#include "src/persistence/store_plugin.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/runtime.hpp"
#include "support/fs/atomic_file.hpp"
#include "tests/common/counting_os.hpp"
#include "tests/common/files.hpp"
#include "tests/common/page_calls.hpp"
#include "tests/src/harness.hpp"

namespace velvix {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;
using testing::CountingOs;
using testing::Harness;
using testing::outcome;
using testing::read_json;
using testing::other_page;
using testing::TempDir;
using testing::workspace_page;

constexpr const char* settings_page = "http://localhost:3000/api/go/settings";

// A page call whose answer may come from a runtime thread.
fw::Reply call(Harness& h, const std::string& cmd, json args, const std::string& label = "main",
               const std::string& url = workspace_page) {
  return testing::answer_of(*h.backend, label,
                            {{"key", h.call_key(label)}, {"cmd", cmd}, {"args", std::move(args)}, {"url", url}});
}

void drain_runtime(Harness& h) { testing::drain_runtime(*h.app, *h.backend); }

// A page call sent without waiting for its answer, and the wait for it (the main loop turning, a
// minute at most).
std::future<fw::Reply> send(Harness& h, const std::string& cmd, json args, const std::string& label = "main") {
  auto answer = std::make_shared<std::promise<fw::Reply>>();
  auto got = answer->get_future();
  const json body = {{"key", h.call_key(label)},
                     {"cmd", cmd},
                     {"args", std::move(args)},
                     {"url", label == "main" ? workspace_page : settings_page}};
  h.backend->page_call(label, body.dump(), [answer](fw::Reply r) { answer->set_value(std::move(r)); });
  return got;
}
fw::Reply await(Harness& h, std::future<fw::Reply>& answer) {
  for (int i = 0; i < 60'000 && answer.wait_for(milliseconds(1)) != std::future_status::ready; ++i) h.backend->pump();
  if (answer.wait_for(milliseconds(0)) != std::future_status::ready) {
    ADD_FAILURE() << "the call was not answered";
    return {false, "no answer"};
  }
  h.backend->pump();
  return answer.get();
}

// The real file calls, one kind of which can be held at a gate: a slow disk. The next read (or
// write) after shut() waits until let_through(); a gate left shut lets the call through after half a
// minute, so that a test that fails cannot hang.
class GateOs final : public support::fs::Os {
 public:
  enum class Call { read, write };

  ssize_t read(int fd, void* buffer, std::size_t size) override {
    pass(Call::read);
    return Os::read(fd, buffer, size);
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    pass(Call::write);
    return Os::write(fd, data, size);
  }

  void shut(Call call) {
    const std::scoped_lock lock(mutex_);
    shut_ = call;
  }
  // Waits (a minute at most) until a call is held at the gate.
  void wait_until_holding() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return holding_; })) ADD_FAILURE() << "no call reached the gate";
  }
  // Whether a call is held at the gate now.
  bool holding() {
    const std::scoped_lock lock(mutex_);
    return holding_;
  }
  void let_through() {
    {
      const std::scoped_lock lock(mutex_);
      opened_ = true;
    }
    changed_.notify_all();
  }

 private:
  void pass(Call call) {
    std::unique_lock lock(mutex_);
    if (shut_ != call) return;
    shut_.reset();
    holding_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return opened_; });
    holding_ = false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Call> shut_;
  bool holding_ = false;
  bool opened_ = false;
};

fw::ResourceId load(Harness& h, const json& args, const std::string& label = "main") {
  const fw::Reply r = call(h, "plugin:store|load", args, label, label == "main" ? workspace_page : settings_page);
  EXPECT_TRUE(r.ok && r.value.is_number_unsigned()) << outcome(r);
  return r.ok && r.value.is_number_unsigned() ? r.value.get<fw::ResourceId>() : 0;
}

stdfs::path data_folder(const TempDir& home) { return home.path() / "data" / "ai.korvane.velvix"; }

// The payloads of the "store://change" deliveries window `label` got, in order.
std::vector<json> changes_seen(Harness& h, const std::string& label) {
  constexpr std::string_view prefix = "window.__DESKTOP__&&window.__DESKTOP__.__deliver(";
  std::vector<json> out;
  for (const auto& r : h.backend->requests("eval")) {
    if (r.label != label || !r.arg.starts_with(prefix)) continue;
    // The arguments are JSON literals: (document, channel, text).
    const std::string list = "[" + r.arg.substr(prefix.size(), r.arg.size() - prefix.size() - 2) + "]";
    const json args = json::parse(list, nullptr, false);
    if (!args.is_array() || args.size() != 3) continue;
    const json message = json::parse(args[2].get<std::string>(), nullptr, false);
    if (message.value("event", "") == "store://change") out.push_back(message["payload"]);
  }
  return out;
}

void listen(Harness& h, const std::string& label, int channel) {
  const fw::Reply r = h.call("plugin:event|listen",
                             {{"event", "store://change"}, {"handler", "__CHANNEL__:" + std::to_string(channel)}},
                             label == "main" ? workspace_page : settings_page, label);
  ASSERT_TRUE(r.ok) << outcome(r);
}

TEST(StorePlugin, CommandsAndTheirTextsThroughTheBridge) {
  Harness h;
  const fw::ResourceId rid = load(h, {{"path", "settings.json"}, {"options", {{"defaults", {{"theme", "dark"}}}}}});
  const json r = rid;
  struct Case {
    const char* cmd;
    json args;
    std::string expected;
  };
  const std::string invalid = "error resource id 4294967295 is invalid";
  const Case cases[] = {
      {"get", {{"rid", r}, {"key", "theme"}}, R"(ok ["dark",true])"},
      {"get", {{"rid", r}, {"key", "zoom"}}, "ok [null,false]"},
      {"set", {{"rid", r}, {"key", "zoom"}, {"value", 1.25}}, "ok null"},
      {"set", {{"rid", r}, {"key", "nothing"}, {"value", nullptr}}, "ok null"},
      {"get", {{"rid", r}, {"key", "nothing"}}, "ok [null,true]"},
      {"has", {{"rid", r}, {"key", "zoom"}}, "ok true"},
      {"keys", {{"rid", r}}, R"(ok ["nothing","theme","zoom"])"},
      {"values", {{"rid", r}}, R"(ok [null,"dark",1.25])"},
      {"entries", {{"rid", r}}, R"(ok [["nothing",null],["theme","dark"],["zoom",1.25]])"},
      {"length", {{"rid", r}}, "ok 3"},
      {"delete", {{"rid", r}, {"key", "nothing"}}, "ok true"},
      {"delete", {{"rid", r}, {"key", "nothing"}}, "ok false"},
      {"reset", {{"rid", r}}, "ok null"},
      {"entries", {{"rid", r}}, R"(ok [["theme","dark"]])"},
      {"clear", {{"rid", r}}, "ok null"},
      {"length", {{"rid", r}}, "ok 0"},
      {"save", {{"rid", r}}, "ok null"},
      {"reload", {{"rid", r}, {"ignoreDefaults", true}}, "ok null"},
      // errors, in the order the arguments are read
      {"get", json::object(), "error invalid args `rid` for command `get`: command get missing required key rid"},
      {"get", {{"rid", "one"}}, "error invalid args `rid` for command `get`: invalid type: string \"one\", expected u32"},
      {"get", {{"rid", 4294967295u}, {"key", "x"}}, invalid},
      {"get", {{"rid", r}}, "error invalid args `key` for command `get`: command get missing required key key"},
      {"delete", {{"rid", r}}, "error invalid args `key` for command `delete`: command delete missing required key key"},
      {"has", {{"rid", r}, {"key", 5}}, "error invalid args `key` for command `has`: invalid type: integer `5`, expected a string"},
      {"set", {{"rid", r}, {"value", 1}}, "error invalid args `key` for command `set`: command set missing required key key"},
      {"set", {{"rid", r}, {"key", "k"}}, "error invalid args `value` for command `set`: command set missing required key value"},
      {"reload", {{"rid", r}, {"ignoreDefaults", "yes"}},
       "error invalid args `ignoreDefaults` for command `reload`: invalid type: string \"yes\", expected a boolean"},
      {"load", {{"path", "a.json"}, {"options", {{"serializeFnName", "yaml"}}}}, R"(error Serialize Function "yaml" not found)"},
      {"load", {{"path", "a.json"}, {"options", {{"deserializeFnName", "toml"}}}},
       R"(error Deserialize Function "toml" not found)"},
      {"load", {{"path", "a.json"}, {"options", {{"autoSave", -1}}}},
       "error invalid args `options` for command `load`: invalid value: integer `-1`, expected a boolean or a number of "
       "milliseconds"},
      {"load", json::object(), "error invalid args `path` for command `load`: command load missing required key path"},
      {"load", {{"path", "a.json"}, {"options", "fast"}},
       "error invalid args `options` for command `load`: invalid type: string \"fast\", expected a map"},
      {"load", {{"path", "../../.bashrc"}}, R"(error store path "../../.bashrc" leads outside the data folder)"},
      {"load", {{"path", "/etc/passwd"}}, R"(error store path "/etc/passwd" is outside the application's folders)"},
      {"get_store", {{"path", "settings.json"}}, "ok " + r.dump()},
      {"get_store", {{"path", "other.json"}}, "ok null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(call(h, std::string("plugin:store|") + c.cmd, c.args)), c.expected) << c.cmd << " " << c.args;
  }
}

TEST(StorePlugin, AFileInTheDataFolderIsReadAndAbsolutePathsInTheAppFoldersAreAccepted) {
  Harness h;
  stdfs::create_directories(data_folder(*h.home) / "nested");
  std::ofstream(data_folder(*h.home) / "nested" / "prefs.json") << R"({"zoom": 1.2})";
  const fw::ResourceId rid =
      load(h, {{"path", "nested/prefs.json"}, {"options", {{"defaults", {{"theme", "dark"}}}}}});
  EXPECT_EQ(outcome(call(h, "plugin:store|entries", {{"rid", rid}})), R"(ok [["theme","dark"],["zoom",1.2]])");
  // The same file by its absolute name is the same store; a file of the cache folder is allowed.
  const std::string absolute = (data_folder(*h.home) / "nested" / "prefs.json").string();
  EXPECT_EQ(load(h, {{"path", absolute}}), rid);
  const std::string cached = (h.home->path() / "cache" / "ai.korvane.velvix" / "c.json").string();
  const fw::ResourceId in_cache = load(h, {{"path", cached}});
  EXPECT_NE(in_cache, 0u);
  EXPECT_EQ(outcome(call(h, "plugin:store|save", {{"rid", in_cache}})), "ok null");
  EXPECT_EQ(read_json(cached), json::object());
}

// Ten changes 10 ms apart are written once, 100 ms after the last.
TEST(StorePlugin, AutoSaveWritesABurstOnceAfterTheQuietPeriod) {
  Harness h;
  CountingOs os;
  h.app->plugin<StorePlugin>()->set_os(os);
  const fw::ResourceId rid = load(h, {{"path", "burst.json"}});
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(call(h, "plugin:store|set", {{"rid", rid}, {"key", "n"}, {"value", i}}).ok);
    h.backend->advance(milliseconds(10));
  }
  // 90 ms after the last set: nothing yet.
  h.backend->advance(milliseconds(89));
  drain_runtime(h);
  EXPECT_EQ(os.writes(), 0);
  EXPECT_FALSE(stdfs::exists(data_folder(*h.home) / "burst.json"));
  h.backend->advance(milliseconds(1));
  os.wait_for_writes(1);
  h.backend->advance(milliseconds(1000));
  drain_runtime(h);
  EXPECT_EQ(os.writes(), 1);
  EXPECT_EQ(read_json(data_folder(*h.home) / "burst.json"), (json{{"n", 9}}));
}

TEST(StorePlugin, AutoSaveOffOrZero) {
  Harness h;
  CountingOs os;
  h.app->plugin<StorePlugin>()->set_os(os);
  const fw::ResourceId off = load(h, {{"path", "off.json"}, {"options", {{"autoSave", false}}}});
  const fw::ResourceId now = load(h, {{"path", "now.json"}, {"options", {{"autoSave", 0}}}});
  ASSERT_TRUE(call(h, "plugin:store|set", {{"rid", off}, {"key", "a"}, {"value", 1}}).ok);
  h.backend->advance(milliseconds(10'000));
  drain_runtime(h);
  EXPECT_EQ(os.writes(), 0);
  ASSERT_TRUE(call(h, "plugin:store|set", {{"rid", now}, {"key", "b"}, {"value", 2}}).ok);
  // Written at once, on the runtime: the set answers on the main thread, which never waits for a disk.
  os.wait_for_writes(1);
  drain_runtime(h);
  EXPECT_EQ(read_json(data_folder(*h.home) / "now.json"), (json{{"b", 2}}));
  ASSERT_FALSE(os.writers().empty());
  for (const auto& writer : os.writers()) EXPECT_NE(writer, std::this_thread::get_id());
}

TEST(StorePlugin, ChangesReachEveryWindowInOrder) {
  Harness h;
  ASSERT_TRUE(h.call("open_settings", {}, workspace_page).ok);
  listen(h, "main", 1);
  listen(h, "settings", 2);
  const fw::ResourceId rid = load(h, {{"path", "shared.json"}, {"options", {{"defaults", {{"a", 1}}}}}});
  h.backend->clear_requests();
  ASSERT_TRUE(call(h, "plugin:store|set", {{"rid", rid}, {"key", "b"}, {"value", {{"deep", true}}}}).ok);
  ASSERT_TRUE(call(h, "plugin:store|delete", {{"rid", rid}, {"key", "a"}}).ok);
  ASSERT_TRUE(call(h, "plugin:store|delete", {{"rid", rid}, {"key", "a"}}).ok);  // nothing to announce
  ASSERT_TRUE(call(h, "plugin:store|reset", {{"rid", rid}}).ok);                 // b removed, a back
  ASSERT_TRUE(call(h, "plugin:store|reload", {{"rid", rid}}).ok == false);        // no file yet: an error, no event
  const std::string path = (data_folder(*h.home) / "shared.json").string();
  const std::vector<json> expected{
      {{"path", path}, {"resourceId", rid}, {"key", "b"}, {"value", {{"deep", true}}}, {"exists", true}},
      {{"path", path}, {"resourceId", rid}, {"key", "a"}, {"value", nullptr}, {"exists", false}},
      {{"path", path}, {"resourceId", rid}, {"key", "b"}, {"value", nullptr}, {"exists", false}},
      {{"path", path}, {"resourceId", rid}, {"key", "a"}, {"value", 1}, {"exists", true}},
  };
  EXPECT_EQ(changes_seen(h, "main"), expected);
  EXPECT_EQ(changes_seen(h, "settings"), expected);
}

// One store per path for every window: the settings page gets the main page's id and uses it.
TEST(StorePlugin, TheSameStoreFromBothWindowsAndCreateNewReplacingIt) {
  Harness h;
  ASSERT_TRUE(h.call("open_settings", {}, workspace_page).ok);
  const fw::ResourceId rid = load(h, {{"path", "both.json"}});
  EXPECT_EQ(load(h, {{"path", "both.json"}, {"options", {{"defaults", {{"ignored", true}}}}}}, "settings"), rid);
  ASSERT_TRUE(call(h, "plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", "v"}}, "settings", settings_page).ok);
  EXPECT_EQ(outcome(call(h, "plugin:store|entries", {{"rid", rid}})), R"(ok [["k","v"]])");

  const fw::ResourceId fresh = load(h, {{"path", "both.json"}, {"options", {{"createNew", true}}}});
  EXPECT_NE(fresh, rid);
  EXPECT_EQ(outcome(call(h, "plugin:store|length", {{"rid", fresh}})), "ok 0");
  EXPECT_EQ(outcome(call(h, "plugin:store|length", {{"rid", rid}})),
            "error resource id " + std::to_string(rid) + " is invalid");
  // The replaced store's pending change was saved when it was closed.
  EXPECT_EQ(read_json(data_folder(*h.home) / "both.json"), (json{{"k", "v"}}));
}

TEST(StorePlugin, ClosingTheResourceSavesAPendingChangeAndUnregistersThePath) {
  Harness h;
  CountingOs os;
  h.app->plugin<StorePlugin>()->set_os(os);
  const fw::ResourceId rid = load(h, {{"path", "closing.json"}});
  ASSERT_TRUE(call(h, "plugin:store|set", {{"rid", rid}, {"key", "x"}, {"value", 1}}).ok);
  EXPECT_EQ(outcome(call(h, "plugin:resources|close", {{"rid", rid}})), "ok null");
  os.wait_for_writes(1);  // on the runtime
  EXPECT_EQ(read_json(data_folder(*h.home) / "closing.json"), (json{{"x", 1}}));
  EXPECT_EQ(outcome(call(h, "plugin:store|get", {{"rid", rid}, {"key", "x"}})),
            "error resource id " + std::to_string(rid) + " is invalid");
  EXPECT_EQ(outcome(call(h, "plugin:store|get_store", {{"path", "closing.json"}})), "ok null");
  // The wait that was pending writes nothing more.
  h.backend->advance(milliseconds(1000));
  drain_runtime(h);
  EXPECT_EQ(os.writes(), 1);
  // Loading again reads the file back under a new id.
  const fw::ResourceId again = load(h, {{"path", "closing.json"}});
  EXPECT_NE(again, rid);
  EXPECT_EQ(outcome(call(h, "plugin:store|get", {{"rid", again}, {"key", "x"}})), "ok [1,true]");
}

// A window going is not the end of its stores: they stay open (the other window keeps using the
// id) and are saved at exit; closing the last window is such an exit. A store from a missing file
// that was never changed creates its file then.
TEST(StorePlugin, AWindowGoingLeavesItsStoresOpenUntilTheExit) {
  Harness h;
  CountingOs os;
  h.app->plugin<StorePlugin>()->set_os(os);
  ASSERT_TRUE(h.call("open_settings", {}, workspace_page).ok);
  const fw::ResourceId shared = load(h, {{"path", "desktop.json"}, {"options", {{"autoSave", false}}}}, "settings");
  const fw::ResourceId untouched = load(h, {{"path", "never-saved.json"}}, "settings");
  EXPECT_EQ(load(h, {{"path", "desktop.json"}}), shared);
  ASSERT_TRUE(call(h, "plugin:store|set", {{"rid", shared}, {"key", "x"}, {"value", 2}}, "settings", settings_page).ok);
  h.backend->user_close("settings");
  EXPECT_EQ(outcome(call(h, "plugin:store|get", {{"rid", shared}, {"key", "x"}})), "ok [2,true]");
  EXPECT_EQ(outcome(call(h, "plugin:store|set", {{"rid", shared}, {"key", "y"}, {"value", 3}})), "ok null");
  EXPECT_EQ(outcome(call(h, "plugin:store|get_store", {{"path", "never-saved.json"}})), "ok " + json(untouched).dump());
  drain_runtime(h);
  EXPECT_EQ(os.writes(), 0);
  h.backend->user_close("main");
  ASSERT_TRUE(h.backend->quit_called());
  EXPECT_EQ(read_json(data_folder(*h.home) / "desktop.json"), (json{{"x", 2}, {"y", 3}}));
  EXPECT_EQ(read_json(data_folder(*h.home) / "never-saved.json"), json::object());
}

// One store held by two windows: the id stays valid for each until it closes it (then it is
// invalid for that window, whoever else holds it); the store closes (writing what changed,
// whatever autoSave says) when the last holder lets it go.
TEST(StorePlugin, AStoreHeldByTwoWindowsClosesWithItsLastHolder) {
  Harness h;
  CountingOs os;
  h.app->plugin<StorePlugin>()->set_os(os);
  ASSERT_TRUE(h.call("open_settings", {}, workspace_page).ok);
  const fw::ResourceId rid = load(h, {{"path", "both.json"}, {"options", {{"autoSave", false}}}}, "settings");
  EXPECT_EQ(load(h, {{"path", "both.json"}}), rid);
  ASSERT_TRUE(call(h, "plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", 1}}).ok);
  EXPECT_EQ(outcome(call(h, "plugin:resources|close", {{"rid", rid}}, "settings", settings_page)), "ok null");
  const std::string invalid = "error resource id " + std::to_string(rid) + " is invalid";
  for (const char* cmd : {"get", "set", "has", "delete", "clear", "reset", "keys", "values", "entries", "length",
                          "reload", "save"}) {
    EXPECT_EQ(outcome(call(h, std::string("plugin:store|") + cmd, {{"rid", rid}, {"key", "k"}, {"value", 2}},
                           "settings", settings_page)),
              invalid)
        << cmd;
  }
  EXPECT_EQ(outcome(call(h, "plugin:resources|close", {{"rid", rid}}, "settings", settings_page)), invalid);
  drain_runtime(h);
  EXPECT_EQ(os.writes(), 0);
  EXPECT_EQ(outcome(call(h, "plugin:store|entries", {{"rid", rid}})), R"(ok [["k",1]])");
  EXPECT_EQ(outcome(call(h, "plugin:resources|close", {{"rid", rid}})), "ok null");
  os.wait_for_writes(1);
  EXPECT_EQ(read_json(data_folder(*h.home) / "both.json"), (json{{"k", 1}}));
  EXPECT_EQ(outcome(call(h, "plugin:store|get", {{"rid", rid}, {"key", "k"}})),
            "error resource id " + std::to_string(rid) + " is invalid");
  EXPECT_EQ(outcome(call(h, "plugin:store|get_store", {{"path", "both.json"}})), "ok null");
  for (const auto& writer : os.writers()) EXPECT_NE(writer, std::this_thread::get_id());
}

// A window's load holds the id it answers from the moment it has it: another window letting go of
// the same id meanwhile leaves the store open. Here the settings page's createNew load is still
// writing the replaced store's last change when the main page loads the path (the new id) and
// closes it again.
TEST(StorePlugin, AnIdBeingLoadedIsHeldWhileAnotherWindowLetsItGo) {
  GateOs os;  // outlives the program, whose saves go through it
  Harness h;
  h.app->plugin<StorePlugin>()->set_os(os);
  ASSERT_TRUE(h.call("open_settings", {}, workspace_page).ok);
  const fw::ResourceId old = load(h, {{"path", "race.json"}, {"options", {{"autoSave", false}}}});
  ASSERT_TRUE(call(h, "plugin:store|set", {{"rid", old}, {"key", "old"}, {"value", 1}}).ok);

  os.shut(GateOs::Call::write);
  auto fresh = send(h, "plugin:store|load", {{"path", "race.json"}, {"options", {{"createNew", true}}}}, "settings");
  os.wait_until_holding();  // the replaced store's last write
  const fw::ResourceId rid = load(h, {{"path", "race.json"}});
  EXPECT_NE(rid, old);
  EXPECT_EQ(outcome(call(h, "plugin:resources|close", {{"rid", rid}})), "ok null");
  os.let_through();
  EXPECT_EQ(outcome(await(h, fresh)), "ok " + json(rid).dump());

  EXPECT_EQ(outcome(call(h, "plugin:store|set", {{"rid", rid}, {"key", "new"}, {"value", 2}}, "settings", settings_page)),
            "ok null");
  EXPECT_EQ(outcome(call(h, "plugin:store|get_store", {{"path", "race.json"}})), "ok " + json(rid).dump());
  EXPECT_EQ(outcome(call(h, "plugin:store|get", {{"rid", rid}, {"key", "new"}})),
            "error resource id " + std::to_string(rid) + " is invalid");
  EXPECT_EQ(outcome(call(h, "plugin:store|save", {{"rid", rid}}, "settings", settings_page)), "ok null");
  EXPECT_EQ(read_json(data_folder(*h.home) / "race.json"), (json{{"new", 2}}));
  drain_runtime(h);  // what the load let go of may still be writing through `os`
}

// Opening a store reads its file on the runtime without holding up the main thread: while the
// read waits on a slow disk, the commands that answer there (and the change events they send)
// still answer at once. The same path opened, changed and closed meanwhile: the slow open reads
// the file again after that store's last write.
TEST(StorePlugin, ASlowOpenDoesNotHoldUpTheMainThread) {
  GateOs os;  // outlives the program, whose saves go through it
  Harness h;
  h.app->plugin<StorePlugin>()->set_os(os);
  listen(h, "main", 1);
  stdfs::create_directories(data_folder(*h.home));
  std::ofstream(data_folder(*h.home) / "slow.json") << R"({"from": "disk"})";
  const fw::ResourceId rid = load(h, {{"path", "quick.json"}});

  os.shut(GateOs::Call::read);
  auto slow = send(h, "plugin:store|load", {{"path", "slow.json"}});
  os.wait_until_holding();
  const std::pair<const char*, json> commands[] = {
      {"set", {{"rid", rid}, {"key", "k"}, {"value", 1}}},
      {"get", {{"rid", rid}, {"key", "k"}}},
      {"delete", {{"rid", rid}, {"key", "k"}}},
      {"length", {{"rid", rid}}},
  };
  for (const auto& [cmd, args] : commands) {
    EXPECT_TRUE(call(h, std::string("plugin:store|") + cmd, args).ok) << cmd;
    EXPECT_TRUE(os.holding()) << cmd << " waited for the read";
  }
  EXPECT_EQ(changes_seen(h, "main").size(), 2u);

  const fw::ResourceId meanwhile = load(h, {{"path", "slow.json"}});
  ASSERT_TRUE(call(h, "plugin:store|set", {{"rid", meanwhile}, {"key", "later"}, {"value", true}}).ok);
  ASSERT_TRUE(call(h, "plugin:resources|close", {{"rid", meanwhile}}).ok);
  EXPECT_TRUE(os.holding());
  os.let_through();
  const fw::Reply opened = await(h, slow);
  ASSERT_TRUE(opened.ok) << outcome(opened);
  EXPECT_NE(opened.value, json(meanwhile));
  EXPECT_EQ(outcome(call(h, "plugin:store|entries", {{"rid", opened.value}})), R"(ok [["from","disk"],["later",true]])");
  drain_runtime(h);  // what the load let go of may still be writing through `os`
}

// A load that finishes after its window closed leaves nothing for that window: the settings
// window opened again starts with an empty resource table; the store is open as any store whose
// window went.
TEST(StorePlugin, ALoadFinishingAfterItsWindowClosedLeavesNothingBehind) {
  Harness h;
  ASSERT_TRUE(h.call("open_settings", {}, workspace_page).ok);
  auto hold = std::make_shared<std::latch>(1);
  auto busy = std::make_shared<std::latch>(2);
  for (int i = 0; i < 2; ++i) {
    h.app->runtime().spawn([hold, busy] {
      busy->count_down();
      hold->wait();
    });
  }
  busy->wait();
  auto answer = send(h, "plugin:store|load", {{"path", "late.json"}}, "settings");
  h.backend->pump();
  h.backend->user_close("settings");
  hold->count_down();
  const fw::Reply loaded = await(h, answer);
  ASSERT_TRUE(loaded.ok) << outcome(loaded);
  drain_runtime(h);
  h.backend->pump();
  ASSERT_TRUE(h.call("open_settings", {}, workspace_page).ok);
  EXPECT_EQ(h.app->resources("settings")->size(), 0u);
  EXPECT_EQ(outcome(call(h, "plugin:store|get_store", {{"path", "late.json"}})), "ok " + loaded.value.dump());
}

// Store paths never reach the program's own files: the window-state file, the updater's record of
// an installation, and the web engine's data and cache folders, by name or through a symbolic link.
TEST(StorePlugin, TheProgramsOwnFilesAreNoStores) {
  Harness h;
  const stdfs::path config = h.home->path() / "config" / "ai.korvane.velvix";
  const stdfs::path cache = h.home->path() / "cache" / "ai.korvane.velvix";
  stdfs::create_directories(data_folder(*h.home) / "webkit");
  stdfs::create_directories(config);
  stdfs::create_symlink(config, data_folder(*h.home) / "conf");
  const std::string reserved = " is reserved for the application's own files";
  const std::string state = (config / ".window-state.json").string();
  const std::string installed = (config / ".updater-installed.json").string();
  const std::string engine_data = (data_folder(*h.home) / "webkit" / "localstorage" / "x.json").string();
  const std::string engine_cache = (cache / "webkit" / "c.json").string();
  for (const std::string& path : {state, installed, engine_data, engine_cache, std::string("webkit/cookies.json"),
                                  std::string("./webkit/../webkit/x.json"), std::string("conf/.window-state.json"),
                                  std::string("conf/.updater-installed.json")}) {
    EXPECT_EQ(outcome(call(h, "plugin:store|load", {{"path", path}})), "error store path " + json(path).dump() + reserved);
  }
  // Next to them is fine.
  EXPECT_TRUE(call(h, "plugin:store|load", {{"path", (config / "window-state.json").string()}}).ok);
  EXPECT_TRUE(call(h, "plugin:store|load", {{"path", (config / "updater-installed.json").string()}}).ok);
  EXPECT_TRUE(call(h, "plugin:store|load", {{"path", "webkit.json"}}).ok);
}

// The plugins' order decides the order of their hooks: the saves at exit and the scripts every
// page gets. The framework's plugins come first, then the seven plugins in their fixed order,
// then the program's own.
TEST(StorePlugin, ThePluginsAreRegisteredInTheirOrder) {
  Harness h;
  EXPECT_EQ(h.app->plugin_names(),
            (std::vector<std::string>{"webview", "app", "event", "window", "path", "resources", "image", "menu", "tray",
                                      "__channel__", "window-state", "opener", "notification", "autostart", "updater",
                                      "store", "global-shortcut", "velvix-zoom", "offline", "page_recovery",
                                      "site_permissions", "downloads"}));
}

TEST(StorePlugin, PagesOfAnotherOriginAreRefused) {
  Harness h;
  for (const char* cmd : {"plugin:store|load", "plugin:store|set", "plugin:store|get_store"}) {
    EXPECT_EQ(outcome(call(h, cmd, {{"path", "x.json"}}, "main", other_page)),
              std::string("error Command ") + cmd + " not allowed by ACL");
  }
  EXPECT_FALSE(stdfs::exists(data_folder(*h.home)));
}

// Nothing enters a store that it could not read back: a page's value or defaults nested deeper than
// a store file may be are refused by the bridge, before anything is copied, and the store is untouched.
TEST(StorePlugin, ValuesTooDeepForAStoreFileNeverReachIt) {
  Harness h;
  auto deep = [](std::size_t depth) { return json::parse(std::string(depth, '[') + std::string(depth, ']')); };
  const json rid = load(h, {{"path", "deep.json"}});
  const std::string refused = "error invalid args for command plugin:store|set: nested deeper than 512 levels";
  EXPECT_EQ(outcome(call(h, "plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", deep(512)}})), refused);
  EXPECT_EQ(outcome(call(h, "plugin:store|get", {{"rid", rid}, {"key", "a"}})), "ok [null,false]");
  EXPECT_EQ(outcome(call(h, "plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", deep(511)}})), "ok null");
  EXPECT_EQ(outcome(call(h, "plugin:store|save", {{"rid", rid}})), "ok null");
  EXPECT_EQ(outcome(call(h, "plugin:store|reload", {{"rid", rid}})), "ok null");
  EXPECT_EQ(call(h, "plugin:store|get", {{"rid", rid}, {"key", "a"}}).value, json::array({deep(511), true}));

  EXPECT_EQ(outcome(call(h, "plugin:store|load", {{"path", "defaults.json"}, {"options", {{"defaults", {{"a", deep(510)}}}}}})),
            "error invalid args for command plugin:store|load: nested deeper than 512 levels");
  EXPECT_EQ(outcome(call(h, "plugin:store|get_store", {{"path", "defaults.json"}})), "ok null");
}

// Every open store is saved at exit, changed or not; the next run reads the values back.
TEST(StorePlugin, ExitSavesEveryOpenStoreAndTheNextRunReadsThemBack) {
  auto home = std::make_shared<TempDir>();
  {
    Harness h(home);
    const fw::ResourceId rid = load(h, {{"path", "prefs/ui.json"}, {"options", {{"autoSave", false}}}});
    ASSERT_TRUE(call(h, "plugin:store|set", {{"rid", rid}, {"key", "layout"}, {"value", "compact"}}).ok);
    load(h, {{"path", "untouched.json"}, {"options", {{"defaults", {{"d", 1}}}}}});
    h.backend->choose_quit();
  }
  EXPECT_EQ(read_json(data_folder(*home) / "prefs" / "ui.json"), (json{{"layout", "compact"}}));
  EXPECT_EQ(read_json(data_folder(*home) / "untouched.json"), (json{{"d", 1}}));
  struct stat file{}, folder{};
  ASSERT_EQ(::stat((data_folder(*home) / "prefs" / "ui.json").c_str(), &file), 0);
  ASSERT_EQ(::stat((data_folder(*home) / "prefs").c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  Harness again(home);
  const fw::ResourceId rid = load(again, {{"path", "prefs/ui.json"}});
  EXPECT_EQ(outcome(call(again, "plugin:store|get", {{"rid", rid}, {"key", "layout"}})), R"(ok ["compact",true])");
}

// The save before an update installation writes the open stores and leaves them open: when the
// installation fails, the page goes on using them and the real exit saves again.
TEST(StorePlugin, TheSaveBeforeAnInstallationKeepsTheStoresOpen) {
  Harness h;
  const fw::ResourceId rid = load(h, {{"path", "ui.json"}, {"options", {{"autoSave", false}}}});
  ASSERT_TRUE(call(h, "plugin:store|set", {{"rid", rid}, {"key", "n"}, {"value", 1}}).ok);
  ASSERT_TRUE(h.app->prepare_exit());
  EXPECT_EQ(read_json(data_folder(*h.home) / "ui.json"), (json{{"n", 1}}));
  ASSERT_TRUE(call(h, "plugin:store|set", {{"rid", rid}, {"key", "n"}, {"value", 2}}).ok);
  h.backend->choose_quit();
  EXPECT_EQ(read_json(data_folder(*h.home) / "ui.json"), (json{{"n", 2}}));
}

// A save that fails answers with the OS text; the values in memory and the old file stay.
TEST(StorePlugin, AFailedSaveAnswersWithTheOsText) {
  Harness h;
  CountingOs os;
  h.app->plugin<StorePlugin>()->set_os(os);
  const fw::ResourceId rid = load(h, {{"path", "full.json"}, {"options", {{"autoSave", false}}}});
  ASSERT_TRUE(call(h, "plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}}).ok);
  ASSERT_EQ(outcome(call(h, "plugin:store|save", {{"rid", rid}})), "ok null");
  ASSERT_TRUE(call(h, "plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 2}}).ok);
  os.write_errno = ENOSPC;
  EXPECT_EQ(outcome(call(h, "plugin:store|save", {{"rid", rid}})), "error No space left on device (os error 28)");
  EXPECT_EQ(outcome(call(h, "plugin:store|get", {{"rid", rid}, {"key", "a"}})), "ok [2,true]");
  EXPECT_EQ(read_json(data_folder(*h.home) / "full.json"), (json{{"a", 1}}));
  // The exit save fails as silently.
  EXPECT_EQ(testing::stderr_of([&] { h.backend->choose_quit(); }), "");
  EXPECT_EQ(read_json(data_folder(*h.home) / "full.json"), (json{{"a", 1}}));
}

// A symbolic link inside the data folder may not lead a store out of the application's folders.
TEST(StorePlugin, ASymbolicLinkOutOfTheFoldersIsRefused) {
  Harness h;
  TempDir outside;
  stdfs::create_directories(data_folder(*h.home));
  stdfs::create_directory_symlink(outside.path(), data_folder(*h.home) / "escape");
  EXPECT_EQ(outcome(call(h, "plugin:store|load", {{"path", "escape/x.json"}})),
            R"(error store path "escape/x.json" leads outside the application's folders through a symbolic link)");
  EXPECT_TRUE(stdfs::is_empty(outside.path()));
}

}  // namespace
}  // namespace velvix
