// The notification plugin in the program on the headless backend: its command table and argument
// texts as a page meets them through the bridge, the page script, and the way to a stand-in
// notification server on a private bus (the plugin finds it as the session bus). Waits are for
// answers and for what the stand-in reports, never for a fixed time.
#include "src/services/notification_plugin.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "framework/plugins/builtin.hpp"
#include "src/services/notification_script.hpp"
#include "src/services/notification_sender.hpp"
#include "tests/common/page_calls.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/src/harness.hpp"
#include "tests/src/services/stand_in.hpp"

namespace velvix {
namespace {

using nlohmann::json;
namespace glib = support::glib;
using testing::Harness;
using testing::other_page;
using testing::outcome;
using testing::stand_in_control;
using testing::stand_in_record;
using testing::StandIn;
using testing::TempDir;
using testing::workspace_page;



// The granted commands the plugin does not offer.
const char* const not_offered[] = {"batch",         "cancel",         "check_permissions",     "create_channel",
                                   "delete_channel", "get_active",     "get_pending",           "list_channels",
                                   "permission_state", "register_action_types", "register_listener", "remove_active",
                                   "show"};

// The program with the session bus pointed at `address` (by default one where nobody listens).
class NotificationPlugin : public ::testing::Test {
 protected:
  void build(const std::string& address) {
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    h.emplace();
  }
  void build_without_bus() { build("unix:path=" + (dir / "no-bus")); }

  void TearDown() override {
    h.reset();
    // What the plugin's sender left to the main context (its last references to the bus).
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  fw::Reply notify(json options, const std::string& page = workspace_page) {
    return h->call("plugin:notification|notify", {{"options", std::move(options)}}, page);
  }

  TempDir dir{"velvix-notification-plugin"};
  std::optional<Harness> h;
};

TEST_F(NotificationPlugin, ThreeCommandsAnswerTheOthersAreNotFound) {
  build_without_bus();
  EXPECT_FALSE(h->app->plugin<Notification>()->connected());
  EXPECT_EQ(outcome(notify({{"title", "A"}, {"body", "B"}})), "ok null");
  EXPECT_EQ(outcome(h->call("plugin:notification|request_permission", {}, workspace_page)), "ok \"granted\"");
  EXPECT_EQ(outcome(h->call("plugin:notification|is_permission_granted", {}, workspace_page)), "ok true");
  for (const char* name : not_offered)
    EXPECT_EQ(outcome(h->call(std::string("plugin:notification|") + name, {{"id", 1}}, workspace_page)),
              std::string("error Command ") + name + " not found");
}

TEST_F(NotificationPlugin, AMalformedRecordIsRefusedWithTheArgumentText) {
  build_without_bus();
  const std::string prefix = "error invalid args `options` for command `notify`: ";
  struct Case {
    json args;
    std::string expected;
  };
  const Case cases[] = {
      {json::object(), prefix + "command notify missing required key options"},
      {{{"options", nullptr}}, prefix + "invalid type: null, expected a map"},
      {{{"options", "Hi"}}, prefix + "invalid type: string \"Hi\", expected a map"},
      {{{"options", {{"title", 5}}}}, prefix + "invalid type: integer `5`, expected a string"},
      {{{"options", {{"id", 2147483648LL}}}}, prefix + "invalid value: integer `2147483648`, expected i32"},
      {{{"options", {{"schedule", {{"every", {{"interval", "fortnight"}, {"count", 1}}}}}}}},
       prefix + "unknown every kind 'fortnight'"},
      {{{"options", {{"attachments", {{{"id", "a"}, {"url", "x.png"}}}}}}},
       prefix + "invalid value: string \"x.png\", expected relative URL without a base"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(h->call("plugin:notification|notify", c.args, workspace_page)), c.expected) << c.args;
  // Members of other names are ignored.
  EXPECT_EQ(outcome(notify({{"title", "A"}, {"colour", "teal"}})), "ok null");
}

TEST_F(NotificationPlugin, PagesOfAnotherOriginOrWindowAreRefusedEveryCommand) {
  build_without_bus();
  fw::WindowConfig other;
  other.label = "other";
  other.url = "api/go/inbox";
  ASSERT_TRUE(h->app->create_window(other).has_value());
  std::vector<std::string> names(std::begin(not_offered), std::end(not_offered));
  names.insert(names.end(), {"notify", "request_permission", "is_permission_granted"});
  for (const std::string& name : names) {
    const std::string key = "plugin:notification|" + name;
    const json args = {{"options", {{"title", "x"}}}};
    EXPECT_EQ(outcome(h->call(key, args, other_page)), "error Command " + key + " not allowed by ACL");
    EXPECT_EQ(outcome(h->call(key, args, workspace_page, "other")), "error Command " + key + " not allowed by ACL");
  }
  // The settings window is a window of the program: it may.
  ASSERT_TRUE(h->call("open_settings", {}, workspace_page).ok);
  EXPECT_EQ(outcome(h->call("plugin:notification|request_permission", {}, "http://localhost:3000/api/go/settings",
                            "settings")),
            "ok \"granted\"");
}

TEST_F(NotificationPlugin, ThePageScriptRunsAfterTheBridgeInEveryWindow) {
  build_without_bus();
  ASSERT_TRUE(h->call("open_settings", {}, workspace_page).ok);
  for (const char* label : {"main", "settings"}) {
    const auto& scripts = h->backend->window(label)->spec.init_scripts;
    const auto page_script = std::ranges::find(scripts, std::string(services::notification_script));
    ASSERT_NE(page_script, scripts.end()) << label;
    const auto bridge = std::ranges::find_if(scripts, [](const std::string& s) { return s.contains("__DESKTOP__"); });
    EXPECT_LT(bridge - scripts.begin(), page_script - scripts.begin()) << label;
  }
}

TEST_F(NotificationPlugin, WithoutABusNothingIsShownAndNothingSaid) {
  build_without_bus();
  const std::string said = testing::stderr_of([&] {
    EXPECT_EQ(outcome(notify({{"title", "A"}})), "ok null");
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  });
  EXPECT_EQ(said, "");
  EXPECT_EQ(h->setup_stderr.find("otif"), std::string::npos) << h->setup_stderr;
}

// ---- with the stand-in server ------------------------------------------------------------------

class NotificationServer : public NotificationPlugin {
 protected:
  void SetUp() override {
    stand_in.emplace(dir);
    ASSERT_FALSE(stand_in->address().empty());
    auto bus = services::connect_bus(stand_in->address());
    ASSERT_TRUE(bus.has_value()) << bus.error().text;
    control_bus = std::move(*bus);
    build(stand_in->address());
    // The process's shared session connection would end the process when the stand-in's bus goes.
    if (const auto shared = glib::Object<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)))
      g_dbus_connection_set_exit_on_close(shared.get(), FALSE);
  }

  void TearDown() override {
    NotificationPlugin::TearDown();
    control_bus.reset();
    stand_in.reset();
  }

  glib::Variant control(const char* method, GVariant* parameters) {
    return stand_in_control(control_bus.get(), method, parameters);
  }

  void control_call(const char* method) {
    control(method, nullptr);
  }

  json notified() {
    return stand_in_record(control_bus.get()).value("notify", json::array());
  }

  // Runs the main context (where a click comes back) and the backend's loop until `done`, which
  // may ask the stand-in what it has seen; gives up (and fails) only after a long while.
  template <class Done>
  bool run_until(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      h->backend->pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Hands `count` notifications titled prefix0, prefix1, … to the plugin.
  void notify_many(int count, const std::string& prefix) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(notify({{"title", prefix + std::to_string(i)}}).ok);
  }

  std::optional<StandIn> stand_in;
  services::BusConnection control_bus;
};

// A start pays for no sender: no bus lookup, no thread, no subscription until a page notifies.
TEST_F(NotificationServer, TheSenderStartsWithTheFirstNotification) {
  const Notification* plugin = h->app->plugin<Notification>();
  h->backend->pump();
  EXPECT_FALSE(plugin->sender_started());
  EXPECT_FALSE(plugin->connected());
  ASSERT_TRUE(notify({{"title", "first"}}).ok);
  EXPECT_TRUE(plugin->sender_started());
  ASSERT_TRUE(run_until([&] { return notified().size() == 1; }));
  EXPECT_TRUE(plugin->connected());
}

// A session bus that is slow to answer holds the notifications, not the window: the page's calls
// are answered while the lookup waits (on the plugin's thread), and what came meanwhile reaches
// the server in order once the bus is there, within the queue's bound.
TEST_F(NotificationServer, ASlowBusHoldsTheNotificationsNotTheWindow) {
  h.reset();
  std::promise<void> open;
  const std::shared_future<void> opened = open.get_future().share();
  std::atomic<bool> asked = false;
  h.emplace(nullptr, nullptr, [&, opened, address = stand_in->address()](auto backend) {
    fw::Builder builder = fw::plugins::default_builder(std::move(backend));
    builder.plugin(std::make_unique<Notification>([opened, address, &asked](GCancellable*) {
      asked = true;
      (void)opened.wait_for(std::chrono::seconds(30));  // a main thread held here fails below
      return services::connect_bus(address);
    }));
    return builder;
  });
  const Notification* plugin = h->app->plugin<Notification>();
  const int waiting = static_cast<int>(Notification::max_waiting);
  notify_many(waiting + 40, "n");
  ASSERT_TRUE(run_until([&] { return asked.load(); }));
  EXPECT_FALSE(plugin->connected());  // every call was answered while the bus was still held
  open.set_value();
  ASSERT_TRUE(run_until([&] { return notified().size() >= static_cast<std::size_t>(waiting); }));
  EXPECT_TRUE(plugin->connected());
  ASSERT_TRUE(notify({{"title", "last"}}).ok);
  ASSERT_TRUE(run_until([&] {
    const json calls = notified();
    return !calls.empty() && calls.back()["summary"] == "last";
  }));
  const json calls = notified();
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(waiting + 1));
  for (int i = 0; i < waiting; ++i) EXPECT_EQ(calls[i]["summary"], "n" + std::to_string(i));
}

// While the server answers nothing, a page notifying in a loop does not grow the queue without end:
// what goes beyond the bound is dropped, the rest arrives in order.
TEST_F(NotificationServer, TheWaitForTheServerIsBounded) {
  control_call("Hold");
  constexpr int in_flight = 16;
  const int waiting = static_cast<int>(Notification::max_waiting);
  notify_many(in_flight + waiting + 40, "n");
  ASSERT_TRUE(run_until([&] { return notified().size() >= static_cast<std::size_t>(in_flight); }));
  control_call("Release");
  ASSERT_TRUE(run_until([&] { return notified().size() >= static_cast<std::size_t>(in_flight + waiting); }));
  ASSERT_TRUE(notify({{"title", "last"}}).ok);  // room again: it follows the others
  ASSERT_TRUE(run_until([&] {
    const json calls = notified();
    return !calls.empty() && calls.back()["summary"] == "last";
  }));
  const json calls = notified();
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(in_flight + waiting + 1));
  for (int i = 0; i < in_flight + waiting; ++i) EXPECT_EQ(calls[i]["summary"], "n" + std::to_string(i));
}

// Answers that come while the plugin goes (its loop quitting, its sender gone, requests still
// waiting) touch nothing that has been freed. The answers race the shutdown, so it goes a few times.
TEST_F(NotificationServer, AnswersArrivingWhileThePluginGoesTouchNothingFreed) {
  for (int round = 0; round < 6; ++round) {
    if (!h) build(stand_in->address());
    const std::size_t before = notified().size();
    control_call("Hold");
    notify_many(40, "r" + std::to_string(round) + "-");
    ASSERT_TRUE(run_until([&] { return notified().size() >= before + 16; }));
    control_call("Release");  // the answers are on their way…
    h.reset();                // …while the plugin goes
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

TEST_F(NotificationServer, ARecordReachesTheServerAsTheProgram) {
  ASSERT_EQ(outcome(notify({{"title", "A"}, {"body", "B"}, {"sound", "Default"}})), "ok null");
  ASSERT_TRUE(run_until([&] { return notified().size() == 1; }));
  EXPECT_EQ(notified()[0], json::parse(R"({
    "id": 1, "app_name": "Velvix", "replaces_id": 0, "app_icon": "ai.korvane.velvix", "summary": "A", "body": "B",
    "actions": ["default", "Open"], "expire_timeout": -1, "hints": {"desktop-entry": ["s", "ai.korvane.velvix"]}})"));
}

TEST_F(NotificationServer, ARefusedRecordShowsNothing) {
  ASSERT_FALSE(notify({{"title", "refused"}, {"schedule", {{"every", {{"interval", "fortnight"}, {"count", 2}}}}}}).ok);
  ASSERT_FALSE(notify({{"title", "refused"}, {"silent", "yes"}}).ok);
  ASSERT_TRUE(notify({{"body", "after"}}).ok);
  ASSERT_TRUE(run_until([&] { return !notified().empty(); }));
  const json calls = notified();
  ASSERT_EQ(calls.size(), 1u) << calls;
  EXPECT_EQ(calls[0]["summary"], "Velvix");
  EXPECT_EQ(calls[0]["body"], "after");
}

TEST_F(NotificationServer, ABurstWaitsItsTurnAndArrivesWholeAndInOrder) {
  // While the server answers nothing, only the first few are with it; the rest wait their turn.
  control_call("Hold");
  constexpr int burst = 200;
  for (int i = 0; i < burst; ++i) ASSERT_TRUE(notify({{"title", std::to_string(i)}}).ok);
  ASSERT_TRUE(run_until([&] { return notified().size() >= 16; }));
  EXPECT_EQ(notified().size(), 16u);
  control_call("Release");
  ASSERT_TRUE(run_until([&] { return notified().size() >= burst; }));
  const json calls = notified();
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(burst));
  for (int i = 0; i < burst; ++i) EXPECT_EQ(calls[i]["summary"], std::to_string(i));
}

TEST_F(NotificationServer, AClickOnANotificationBringsTheMainWindowForward) {
  ASSERT_TRUE(h->app->get_window("main")->minimize().has_value());
  ASSERT_TRUE(notify({{"title", "Ping"}}).ok);
  ASSERT_TRUE(run_until([&] { return notified().size() == 1; }));
  h->backend->clear_requests();
  control("EmitAction", g_variant_new("(us)", 1u, "default"));
  ASSERT_TRUE(run_until([&] { return !h->backend->window("main")->minimized; }));
  EXPECT_EQ(h->backend->requests("unminimize").size(), 1u);
  EXPECT_EQ(h->backend->requests("set_focus").size(), 1u);
  EXPECT_EQ(h->backend->requests("set_focus")[0].label, "main");
}

}  // namespace
}  // namespace velvix
