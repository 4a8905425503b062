#include <exception>
#include <optional>
#include <string>

#include "framework/core/app_state.hpp"
#include "framework/core/bridge.hpp"
#include "support/common/diag.hpp"
#include "support/json_args/json_text.hpp"

namespace fw::detail {
namespace {

std::string string_member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A call as the bridge's private half sent it, or the answer it gets instead (nullopt: dropped
// unanswered, as a call without our key is).
struct Parsed {
  std::optional<CallInfo> call;
  std::optional<std::string> error;
};

// Reads the call text. Text cut inside an emoji reaches us as a lone surrogate escape: repaired to
// U+FFFD, as the page's own string handling would. Text that still cannot be read is answered as
// malformed, never taken for a call with the wrong key.
Parsed parse_call(const AppState& state, const PageMessage& message) {
  std::string repaired;
  std::string_view text = message.body;
  // Only text with a \u escape can hold one: the common call is parsed as it came.
  if (text.find("\\u") != std::string_view::npos) text = repaired = support::json_text::replace_lone_surrogates(text);
  nlohmann::json call = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!call.is_object()) {
    if (message.body.find("\"" + state.call_key + "\"") != std::string::npos) return {std::nullopt, "malformed bridge call"};
    call = nlohmann::json::object();
  }

  // The call key: only our own bridge script knows it. Anything else is dropped unanswered.
  const std::string key = string_member(call, "key");
  if (key != state.call_key) {
    support::diag_line(bridge::key_mismatch_line(state.call_key, key));
    return {};
  }
  auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string()) return {std::nullopt, "malformed bridge call"};
  CallInfo info;
  info.key = cmd->get<std::string>();
  info.args = call.contains("args") ? std::move(call["args"]) : nlohmann::json::object();
  // Nothing recursive runs on page input nested deeper than this.
  if (support::json_text::depth_beyond(info.args) > 0)
    return {std::nullopt, "invalid args for command " + info.key + ": nested deeper than " +
                              std::to_string(support::json_text::max_depth) + " levels"};

  // Older private halves send no origin; a present one must be a string.
  std::optional<std::string> origin_text;
  if (auto o = call.find("origin"); o != call.end()) origin_text = o->is_string() ? o->get<std::string>() : "null";
  const std::optional<std::string_view> security_origin =
      origin_text ? std::optional<std::string_view>(*origin_text) : std::nullopt;
  info.window = info.webview = message.window;
  info.origin = bridge::classify_origin(string_member(call, "url"), state.frontend ? &*state.frontend : nullptr,
                                        security_origin);
  info.document = string_member(call, "doc");
  auto top = call.find("top");
  info.top_frame = top != call.end() && top->is_boolean() && top->get<bool>();
  return {std::move(info), std::nullopt};
}

// A call from the top-level document of a window: when it is a new one, the pages before it are
// gone, and with them their event listeners and buffered channel messages.
void note_document(AppState& state, const CallInfo& call) {
  if (call.top_frame && state.windows.note_document(call.window, call.document))
    state.events.forget_documents_except(call.window, call.document);
}

// The access check, for plugin commands (and the application's own when the tables say so):
// fills in what the tables grant; false when they grant nothing.
bool authorise(const AppState& state, CallInfo& call, bool plugin) {
  if (!plugin && !state.context.acl.app_commands_subject) return true;
  call.grants = state.context.acl.check(call.key, call.window, call.webview, call.origin);
  return !call.grants.empty() || call.key == bridge::channel_fetch_command;
}

// Runs the command; one that throws is answered with the description instead of taking the
// process down.
void run(const Command& command, Invoke& invoke) {
  try {
    command.run(invoke);
  } catch (const std::exception& e) {
    invoke.reject(e.what());
  }
}

}  // namespace

void dispatch(AppState& state, PageMessage message) {
  Parsed parsed = parse_call(state, message);
  if (!parsed.call) {
    if (parsed.error && message.reply) message.reply({false, *parsed.error});
    return;
  }
  CallInfo& call = *parsed.call;
  note_document(state, call);
  // The index says what the key is; a key it lacks is split here, for the access check and the text.
  auto found = state.commands.find(call.key);
  const bool indexed = found != state.commands.end();
  const bool plugin = indexed ? found->second.plugin : call.key.starts_with(bridge::plugin_prefix);
  call.command = indexed ? found->second.command.name
                         : plugin ? std::string(bridge::split_plugin_key(call.key).second) : call.key;
  const bool allowed = authorise(state, call, plugin);
  Invoke invoke(state.handle(), std::move(call), std::move(message.reply));
  if (!allowed) return invoke.reject("Command " + invoke.key() + " not allowed by ACL");
  if (!indexed) return invoke.reject("Command " + invoke.command() + " not found");
  run(found->second.command, invoke);
}

}  // namespace fw::detail
