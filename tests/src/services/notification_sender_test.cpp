// The notification sender against a stand-in notification server (notification_server.py) on a
// private bus started by dbus-run-session. Every wait is for an answer or a signal, never for time.
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/services/notification_sender.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/src/services/stand_in.hpp"

namespace {

using namespace velvix::services;
using nlohmann::json;
namespace glib = support::glib;
using velvix::testing::stand_in_control;
using velvix::testing::stand_in_record;
using velvix::testing::StandIn;
using velvix::testing::TempDir;

constexpr const char* object_path = "/org/freedesktop/Notifications";

class NotificationSenderTest : public ::testing::Test {
 protected:
  void SetUp() override { g_main_context_push_thread_default(context_.get()); }

  void TearDown() override {
    stop();
    g_main_context_pop_thread_default(context_.get());
  }

  // Ends the sender, its connection and the stand-in.
  void stop() {
    sender.reset();
    if (connection) {
      recorded();  // a round trip: every answer sent before it has reached the context
      drain();
    }
    connection.reset();
    drain();
    stand_in.reset();
    activated.clear();
  }

  // Starts the stand-in and a sender connected to its bus.
  void start(std::vector<std::string> server_args = {}) {
    stand_in.emplace(dir, std::move(server_args));
    ASSERT_FALSE(stand_in->address().empty());
    auto bus = connect_bus(stand_in->address());
    ASSERT_TRUE(bus.has_value()) << bus.error().text;
    connection = std::move(*bus);
    sender.emplace(connection.get(), [this](std::uint32_t id, const std::string& action, const std::string& token) {
      if (action != "default") return others.push_back(std::to_string(id) + " " + action);
      activated.push_back(id);
      tokens.push_back(token);
    });
  }

  template <class Done>
  void wait_for(Done done) {
    while (!done()) g_main_context_iteration(context_.get(), TRUE);
  }

  void drain() {
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
  }

  // Sends one request and waits for its answer.
  support::Result<std::uint32_t> show(const DisplayRequest& request) {
    std::optional<support::Result<std::uint32_t>> answer;
    sender->send(request, [&](support::Result<std::uint32_t> r) { answer = std::move(r); });
    wait_for([&] { return answer.has_value(); });
    return *answer;
  }

  glib::Variant control(const char* method, GVariant* parameters) {
    return stand_in_control(connection.get(), method, parameters);
  }

  json recorded() { return stand_in_record(connection.get()); }

  void emit_action(std::uint32_t id, const char* key) {
    control("EmitAction", g_variant_new("(us)", id, key));
  }
  void emit_closed(std::uint32_t id) {
    control("EmitClosed", g_variant_new("(u)", id));
  }

  static DisplayRequest request(std::optional<std::string> title, std::optional<std::string> body,
                                std::optional<std::string> sound = std::nullopt) {
    NotificationRecord r;
    r.title = std::move(title);
    r.body = std::move(body);
    r.sound = std::move(sound);
    return display_request(r);
  }

  const glib::Unique<GMainContext> context_{g_main_context_new()};
  TempDir dir{"velvix-notify"};
  std::optional<StandIn> stand_in;
  BusConnection connection;
  std::optional<NotificationSender> sender;
  std::vector<std::uint32_t> activated;
  std::vector<std::string> tokens;  // the activation token of each click, in order
  std::vector<std::string> others;  // "id key" of the other actions taken on ours, in order
};

TEST_F(NotificationSenderTest, TheServerGetsTheRequest) {
  start();
  const auto id = show(request("A", "B"));
  ASSERT_TRUE(id.has_value()) << id.error().text;
  EXPECT_EQ(*id, 1u);
  const json calls = recorded()["notify"];
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], json::parse(R"({
    "id": 1, "app_name": "Velvix", "replaces_id": 0, "app_icon": "ai.korvane.velvix", "summary": "A", "body": "B",
    "actions": ["default", "Open"], "expire_timeout": -1,
    "hints": {"desktop-entry": ["s", "ai.korvane.velvix"], "suppress-sound": ["b", true]}})"));
}

TEST_F(NotificationSenderTest, TitleAbsentAndSoundHints) {
  start();
  for (const auto& r : {request(std::nullopt, "only a body"), request("Hi", std::nullopt, "Default"),
                        request("s", "b", "default"), request("m", "b", "Mail")})
    ASSERT_TRUE(show(r).has_value());
  const json calls = recorded()["notify"];
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0]["summary"], "Velvix");
  EXPECT_EQ(calls[1]["summary"], "Hi");
  EXPECT_EQ(calls[1]["body"], "");
  EXPECT_EQ(calls[1]["hints"], json::parse(R"({"desktop-entry": ["s", "ai.korvane.velvix"]})"));
  EXPECT_EQ(calls[2]["hints"]["suppress-sound"], json::parse(R"(["b", true])"));
  EXPECT_EQ(calls[3]["hints"]["sound-name"], json::parse(R"(["s", "message-new-email"])"));
  EXPECT_FALSE(calls[3]["hints"].contains("suppress-sound"));
}

TEST_F(NotificationSenderTest, BodyIsEscapedOnlyForAServerThatReadsMarkup) {
  start({"body,body-markup,actions"});
  ASSERT_TRUE(show(request("<T> & co", R"(a < b & <a href="file:///etc/passwd">c</a>)")).has_value());
  const json call = recorded()["notify"][0];
  EXPECT_EQ(call["body"], R"(a &lt; b &amp; &lt;a href="file:///etc/passwd"&gt;c&lt;/a&gt;)");
  EXPECT_EQ(call["summary"], "<T> & co");  // the summary is never markup
}

TEST_F(NotificationSenderTest, PlainBodyForAPlainServer) {
  start({"body,actions"});
  ASSERT_TRUE(show(request("t", "a < b & c")).has_value());
  EXPECT_EQ(recorded()["notify"][0]["body"], "a < b & c");
}

TEST_F(NotificationSenderTest, CapabilitiesAreAskedOnceAndSendsKeepTheirOrder) {
  start();
  std::vector<support::Result<std::uint32_t>> answers;
  for (int i = 0; i < 5; ++i)
    sender->send(request(std::to_string(i), "b"), [&](support::Result<std::uint32_t> r) { answers.push_back(r); });
  wait_for([&] { return answers.size() == 5; });
  const json seen = recorded();
  EXPECT_EQ(seen["capability_queries"], 1);
  ASSERT_EQ(seen["notify"].size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(seen["notify"][i]["summary"], std::to_string(i));
    EXPECT_EQ(answers[static_cast<std::size_t>(i)], static_cast<std::uint32_t>(i + 1));
  }
}

TEST_F(NotificationSenderTest, ADefaultActionOnOneOfOursBringsTheWindow) {
  start();
  const auto first = show(request("1", "b"));
  const auto second = show(request("2", "b"));
  ASSERT_TRUE(first.has_value() && second.has_value());

  emit_action(99, "default");         // another program's notification
  emit_action(*first, "reply");       // another action
  emit_action(*first, "default");
  wait_for([&] { return !activated.empty(); });
  EXPECT_EQ(activated, std::vector<std::uint32_t>{*first});
  EXPECT_EQ(others, std::vector<std::string>{std::to_string(*first) + " reply"});  // with its key; not 99's

  emit_closed(*first);
  emit_action(*first, "default");     // closed: no longer ours to act on
  emit_action(*second, "default");
  wait_for([&] { return activated.size() == 2; });
  EXPECT_EQ(activated, (std::vector<std::uint32_t>{*first, *second}));
}

// Another peer on the bus sends the server's signals: it is not the server, so it is not heard,
// neither for a click nor for a close (which would make the real click unheard).
TEST_F(NotificationSenderTest, SignalsFromAPeerOtherThanTheServerAreIgnored) {
  start();
  const auto first = show(request("1", "b"));
  const auto second = show(request("2", "b"));
  ASSERT_TRUE(first.has_value() && second.has_value());

  auto spoofer = connect_bus(stand_in->address());
  ASSERT_TRUE(spoofer.has_value()) << spoofer.error().text;
  const auto spoof = [&](const char* member, GVariant* parameters, const char* destination) {
    ASSERT_TRUE(g_dbus_connection_emit_signal(spoofer->get(), destination, object_path,
                                              "org.freedesktop.Notifications", member, parameters, nullptr));
  };
  const char* us = g_dbus_connection_get_unique_name(connection.get());
  for (const char* destination : {static_cast<const char*>(nullptr), us}) {  // broadcast, and to us alone
    spoof("ActionInvoked", g_variant_new("(us)", *first, "default"), destination);
    spoof("NotificationClosed", g_variant_new("(uu)", *second, 2u), destination);
  }
  // A round trip through the bus from the spoofer: its signals are on their way to us before the
  // server's click below.
  const glib::Variant id(g_dbus_connection_call_sync(spoofer->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                     G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  ASSERT_TRUE(id);

  emit_action(*second, "default");  // the server's own click on one the spoofer "closed"
  wait_for([&] { return !activated.empty(); });
  recorded();
  drain();
  EXPECT_EQ(activated, std::vector<std::uint32_t>{*second});
}

// A peer's ActionInvoked for one of ours, between the server's activation token and the server's
// own click, is not heard: the token stays for the click it came with.
TEST_F(NotificationSenderTest, APeerCannotSpendTheServersActivationToken) {
  start();
  const auto id = show(request("1", "b"));
  ASSERT_TRUE(id.has_value());
  control("EmitToken", g_variant_new("(us)", *id, "token-1"));
  recorded();  // the token is on its way to us before the spoofer's signal

  auto spoofer = connect_bus(stand_in->address());
  ASSERT_TRUE(spoofer.has_value()) << spoofer.error().text;
  const char* us = g_dbus_connection_get_unique_name(connection.get());
  for (const char* action : {"default", "reply"}) {
    for (const char* destination : {static_cast<const char*>(nullptr), us}) {
      ASSERT_TRUE(g_dbus_connection_emit_signal(spoofer->get(), destination, object_path,
                                                "org.freedesktop.Notifications", "ActionInvoked",
                                                g_variant_new("(us)", *id, action), nullptr));
    }
  }
  const glib::Variant round_trip(g_dbus_connection_call_sync(spoofer->get(), "org.freedesktop.DBus",
                                                             "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                                                             nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                             nullptr));
  ASSERT_TRUE(round_trip);

  emit_action(*id, "default");
  wait_for([&] { return !activated.empty(); });
  recorded();
  drain();
  EXPECT_EQ(activated, std::vector<std::uint32_t>{*id});
  EXPECT_EQ(tokens, std::vector<std::string>{"token-1"});
}

// The server's name changes hands: ids shown before name other notifications now. A restarted
// server (a fresh peer on a connection of its own, counting from 1 again) shows another program's
// notification 1; a server that gave its name up and took it again may have started over too.
TEST_F(NotificationSenderTest, IdsAreForgottenWhenTheServerNameChangesHands) {
  for (const char* change : {"Restart", "Reacquire"}) {
    SCOPED_TRACE(change);
    start();
    const auto before = show(request("before", "b"));
    ASSERT_EQ(before, 1u);
    control(change, nullptr);

    emit_action(1, "default");  // not ours any more
    const auto after = show(request("after", "b"));
    ASSERT_TRUE(after.has_value());
    emit_action(*after, "default");
    wait_for([&] { return !activated.empty(); });
    recorded();
    drain();
    EXPECT_EQ(activated, std::vector<std::uint32_t>{*after});
    stop();
  }
}

TEST_F(NotificationSenderTest, TheActivationTokenGoesWithItsClickOnly) {
  start();
  const auto first = show(request("1", "b"));
  const auto second = show(request("2", "b"));
  ASSERT_TRUE(first.has_value() && second.has_value());
  const auto token = [&](std::uint32_t id, const char* key, const char* t) {
    control("EmitActionWithToken", g_variant_new("(uss)", id, key, t));
  };
  token(99, "default", "other-program");   // another program's notification: its token is not ours
  token(*first, "reply", "for-reply");     // another action: its token is dropped with it
  emit_action(*first, "default");          // no token of its own
  token(*second, "default", "token-2");
  wait_for([&] { return activated.size() == 2; });
  EXPECT_EQ(activated, (std::vector<std::uint32_t>{*first, *second}));
  EXPECT_EQ(tokens, (std::vector<std::string>{"", "token-2"}));
}

TEST_F(NotificationSenderTest, NoServerOnTheBus) {
  start({"--no-name"});
  const auto answer = show(request("A", "B"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().text.find("org.freedesktop.Notifications"), std::string::npos) << answer.error().text;
  // Still nothing on a second try (the capabilities are asked again).
  EXPECT_FALSE(show(request("A", "B")).has_value());
}

TEST_F(NotificationSenderTest, NoBusAtAll) {
  sender.emplace(nullptr, [this](std::uint32_t id, const std::string&, const std::string& token) {
    activated.push_back(id);
    tokens.push_back(token);
  });
  std::optional<support::Result<std::uint32_t>> answer;
  sender->send(request("A", "B"), [&](support::Result<std::uint32_t> r) { answer = r; });
  ASSERT_TRUE(answer.has_value());  // at once
  EXPECT_EQ(*answer, support::fail("no session bus"));
}

TEST_F(NotificationSenderTest, DestroyedWithASendInFlight) {
  start();
  bool answered = false;
  sender->send(request("A", "B"), [&](support::Result<std::uint32_t>) { answered = true; });
  sender.reset();
  recorded();
  drain();
  EXPECT_FALSE(answered);
  EXPECT_EQ(recorded()["notify"].size(), 0u);
}

TEST_F(NotificationSenderTest, SendFromAnotherThreadIsAnsweredInTheSendersContext) {
  start();
  std::optional<support::Result<std::uint32_t>> answer;
  std::thread::id answered_on;
  std::thread worker([&] {
    sender->send(request("A", "B"), [&](support::Result<std::uint32_t> r) {
      answered_on = std::this_thread::get_id();
      answer = r;
    });
  });
  worker.join();
  wait_for([&] { return answer.has_value(); });
  EXPECT_TRUE(answer->has_value());
  EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST_F(NotificationSenderTest, ABurstArrivesWhole) {
  start();
  constexpr std::size_t count = 300;
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < count; ++i)
    sender->send(request("n" + std::to_string(i), "b"), [&](support::Result<std::uint32_t> r) {
      ids.push_back(r.value_or(0));
    });
  wait_for([&] { return ids.size() == count; });
  const json calls = recorded()["notify"];
  ASSERT_EQ(calls.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(calls[i]["summary"], "n" + std::to_string(i));
    EXPECT_EQ(ids[i], i + 1);
  }
}

}  // namespace
