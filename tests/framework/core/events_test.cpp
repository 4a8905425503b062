// Events and channels: what reaches which page, as which script.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "framework/core/channel.hpp"
#include "framework/core/events.hpp"

namespace fw::testing {
namespace {

// Drives event and channel commands through the headless fixture and checks the scripts each
// window is told to evaluate. A page call registers a listener, which is tied to the calling
// window and document; an emit from a page or the application then becomes one script per matching
// listener, which evals() reads back. Recorded scripts pile up until clear_requests(), so the
// tests clear them between steps that are counted. Channel messages travel as scripts too, but an
// oversized one waits in a buffer until its page fetches it.
const std::vector<std::string> event_keys = {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                                             "plugin:event|emit_to"};

// The delivery script for `doc`, handler `channel`, with `message`.
std::string delivered(const std::string& doc, int channel, const nlohmann::json& message) {
  // Expected scripts are built with the bridge's own functions, so an exact match proves the
  // document, channel and payload but not the script's spelling; literal prefixes in later tests
  // pin that.
  return bridge::delivery_script(doc, static_cast<std::uint32_t>(channel), bridge::to_json_text(message));
}

TEST(Events, ListenEmitUnlisten) {
  Fixture f(event_keys);
  auto id = f.call("plugin:event|listen", {{"event", "store://change"}, {"handler", "__CHANNEL__:3"}});
  ASSERT_TRUE(id.ok) << id.value;
  EXPECT_EQ(outcome(f.call("plugin:event|emit", {{"event", "store://change"}, {"payload", {{"k", 1}}}})), "ok null");
  f.app->emit("other", 1);  // nobody listens
  f.backend->pump();
  // The whole list is compared, so a second delivery, or one for "other", would fail here.
  EXPECT_EQ(f.evals(), std::vector<std::string>{delivered(
                           "doc-1", 3, {{"event", "store://change"}, {"id", id.value}, {"payload", {{"k", 1}}}})});

  // Only the window that registered a listener can remove it.
  f.backend->clear_requests();
  // The answer is ok null although nothing is removed, so only the next emit, which still yields
  // one script, shows that the listener survived.
  EXPECT_EQ(outcome(f.call("plugin:event|unlisten", {{"event", "store://change"}, {"eventId", id.value}},
                           workspace_page, "settings")),
            "ok null");
  f.app->emit("store://change", nullptr);
  EXPECT_EQ(f.evals().size(), 1u);
  f.backend->clear_requests();
  EXPECT_EQ(outcome(f.call("plugin:event|unlisten", {{"event", "store://change"}, {"eventId", id.value}})), "ok null");
  f.app->emit("store://change", nullptr);
  EXPECT_TRUE(f.evals().empty());
}

// A targeted emit reaches a listener that names that window as its target, or one without a
// specific target that lives in that window. A plain emit reaches listeners whatever their target.
// So emit_to "main" gives 1 script in main and 0 in settings, emit_to "settings" gives 1 and 1,
// and emit gives 2 and 1.
TEST(Events, TargetsOfEmitTo) {
  Fixture f(event_keys);
  // main: one listener for everything, one for "settings"; settings: one for everything.
  f.call("plugin:event|listen", {{"event", "e"}, {"handler", "__CHANNEL__:1"}});
  f.call("plugin:event|listen", {{"event", "e"}, {"target", {{"kind", "Window"}, {"label", "settings"}}},
                                 {"handler", "__CHANNEL__:2"}});
  f.call("plugin:event|listen", {{"event", "e"}, {"target", "Any"}, {"handler", "__CHANNEL__:1"}}, workspace_page,
         "settings", "doc-s");
  auto count = [&](const std::string& label) { return f.evals(label).size(); };

  f.backend->clear_requests();
  f.app->emit_to("main", "e", 1);
  EXPECT_EQ(count("main"), 1u);
  EXPECT_EQ(count("settings"), 0u);

  f.backend->clear_requests();
  EXPECT_EQ(outcome(f.call("plugin:event|emit_to", {{"target", "settings"}, {"event", "e"}})), "ok null");
  EXPECT_EQ(count("main"), 1u);      // the listener aimed at "settings"
  EXPECT_EQ(count("settings"), 1u);  // the "Any" listener living in settings

  f.backend->clear_requests();
  f.app->emit("e", 1);
  EXPECT_EQ(count("main"), 2u);
  EXPECT_EQ(count("settings"), 1u);
}

// The commands called here are granted, so the errors come from checking arguments and not from
// the ACL. An unusable value and a missing key give different texts.
TEST(Events, ArgumentErrors) {
  Fixture f(event_keys);
  const std::string bad = "error invalid event name `a b`: only alphanumeric characters, `-`, `/`, `:` and `_` are allowed";
  EXPECT_EQ(outcome(f.call("plugin:event|listen", {{"event", "a b"}, {"handler", "__CHANNEL__:1"}})), bad);
  EXPECT_EQ(outcome(f.call("plugin:event|emit", {{"event", "a b"}})), bad);
  EXPECT_EQ(outcome(f.call("plugin:event|listen", {{"event", "e"}, {"handler", "alert(1)"}})),
            "error invalid args `handler` for command `listen`: invalid value: string \"alert(1)\", expected a "
            "channel (\"__CHANNEL__:<id>\")");
  EXPECT_EQ(outcome(f.call("plugin:event|emit_to", {{"event", "e"}})),
            "error invalid args `target` for command `emit_to`: command emit_to missing required key target");
  EXPECT_EQ(outcome(f.call("plugin:event|listen", {{"event", "e"}})),
            "error invalid args `handler` for command `listen`: command listen missing required key handler");
}

// The registry size runs 2, 1, 0: a call marked as coming from a frame adds its listener beside
// the page's, a new top document drops both before its own is counted, and closing the window
// drops the last.
TEST(Events, ANewPageDropsTheListenersOfThePageBefore) {
  Fixture f(event_keys);
  auto& registry = detail::state_of(*f.app).events;
  f.call("plugin:event|listen", {{"event", "e"}, {"handler", "__CHANNEL__:1"}}, workspace_page, "main", "old");
  // A frame inside the page does not replace it.
  f.call("plugin:event|listen", {{"event", "e"}, {"handler", "__CHANNEL__:1"}}, workspace_page, "main", "frame", false);
  EXPECT_EQ(registry.size(), 2u);
  f.call("plugin:event|listen", {{"event", "e"}, {"handler", "__CHANNEL__:1"}}, workspace_page, "main", "new");
  EXPECT_EQ(registry.size(), 1u);
  f.backend->clear_requests();
  f.app->emit("e", 1);
  ASSERT_EQ(f.evals().size(), 1u);
  EXPECT_TRUE(f.evals()[0].starts_with("window.__DESKTOP__&&window.__DESKTOP__.__deliver(\"new\","));
  f.backend->user_close("main");
  EXPECT_EQ(registry.size(), 0u);
}

// A command that streams over a channel given as argument "on".
class Streamer final : public Plugin {
 public:
  std::string_view name() const override { return "stream"; }
  CommandTable commands() override {
    return {command("go", [](Invoke& call) -> CommandResult {
      auto ch = Channel::from_arg(call, "on");
      // A missing or malformed channel argument becomes the command's own error before anything is
      // sent.
      if (!ch) return std::unexpected(ch.error());
      ch->send(call.app(), "small");
      ch->send(call.app(), std::string(bridge::inline_message_limit + 10, 'x'));
      return nullptr;
    })};
  }
};

// Only the streaming command is granted; the fetches need no grant. Three fetches that differ in
// document, window or channel fail and leave the message in place, then the owner's fetch returns
// and removes it.
TEST(Channels, LargeMessagesAreFetchedOnlyByTheirOwnPage) {
  std::vector<std::unique_ptr<Plugin>> p;
  p.push_back(std::make_unique<Streamer>());
  Fixture f({"plugin:stream|go"}, {}, std::move(p));
  EXPECT_EQ(outcome(f.call("plugin:stream|go", {{"on", "__CHANNEL__:9"}})), "ok null");
  auto scripts = f.evals();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], delivered("doc-1", 9, "small"));
  auto* buffer = &detail::state_of(*f.app).channel_buffer;
  ASSERT_EQ(buffer->size(), 1u);
  // An oversized message is announced with an empty text where the payload would stand, followed
  // by the index to fetch it by.
  const std::string prefix = "window.__DESKTOP__&&window.__DESKTOP__.__deliver(\"doc-1\",9,\"\",";
  ASSERT_TRUE(scripts[1].starts_with(prefix)) << scripts[1].substr(0, 100);
  // Cuts off the prefix and the last two characters to leave the bare index; it must be exact
  // because the expected errors below repeat it.
  const std::string index = scripts[1].substr(prefix.size(), scripts[1].size() - prefix.size() - 2);
  const nlohmann::json fetch = {{"channel", 9}, {"index", std::stoull(index)}};
  // Another document, another window, another channel: not theirs.
  EXPECT_EQ(outcome(f.call("plugin:__channel__|fetch", fetch, other_page, "main", "doc-2")),
            "error channel message " + index + " not found");
  EXPECT_EQ(outcome(f.call("plugin:__channel__|fetch", fetch, workspace_page, "settings")),
            "error channel message " + index + " not found");
  EXPECT_EQ(outcome(f.call("plugin:__channel__|fetch", {{"channel", 8}, {"index", std::stoull(index)}})),
            "error channel message " + index + " not found");
  // This succeeds although doc-2 has called from the same window since, so that call did not
  // discard what is kept for doc-1.
  auto got = f.call("plugin:__channel__|fetch", fetch);
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value, std::string(bridge::inline_message_limit + 10, 'x'));
  EXPECT_EQ(buffer->size(), 0u);
  EXPECT_FALSE(f.call("plugin:__channel__|fetch", fetch).ok);  // once only
}

}  // namespace
}  // namespace fw::testing
