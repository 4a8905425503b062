#include <exception>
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

}  // namespace

void dispatch(AppState& state, PageMessage message) {
  // Text cut inside an emoji reaches us as a lone surrogate escape: repaired to U+FFFD, as the
  // page's own string handling would. Text that still cannot be read is answered as malformed,
  // never taken for a call with the wrong key.
  // (Only text with a \u escape can hold one: the common call is parsed as it came.)
  std::string repaired;
  std::string_view text = message.body;
  if (text.find("\\u") != std::string_view::npos) text = repaired = support::json_text::replace_lone_surrogates(text);
  nlohmann::json call = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!call.is_object()) {
    if (message.body.find("\"" + state.call_key + "\"") != std::string::npos) {
      if (message.reply) message.reply({false, "malformed bridge call"});
      return;
    }
    call = nlohmann::json::object();
  }

  // 1. The call key: only our own bridge script knows it. Anything else is dropped unanswered.
  const std::string key = string_member(call, "key");
  if (key != state.call_key) {
    support::diag_line(bridge::key_mismatch_line(state.call_key, key));
    return;
  }
  auto cmd_member = call.find("cmd");
  if (cmd_member == call.end() || !cmd_member->is_string()) {
    if (message.reply) message.reply({false, "malformed bridge call"});
    return;
  }
  const std::string cmd = cmd_member->get<std::string>();
  nlohmann::json args = call.contains("args") ? std::move(call["args"]) : nlohmann::json::object();
  // Nothing recursive runs on page input nested deeper than this.
  if (support::json_text::depth_beyond(args) > 0) {
    if (message.reply)
      message.reply({false, "invalid args for command " + cmd + ": nested deeper than " +
                                std::to_string(support::json_text::max_depth) + " levels"});
    return;
  }

  auto top = call.find("top");
  // Older private halves send no origin; a present one must be a string.
  std::optional<std::string> origin_text;
  if (auto o = call.find("origin"); o != call.end()) origin_text = o->is_string() ? o->get<std::string>() : "null";
  const std::optional<std::string_view> security_origin =
      origin_text ? std::optional<std::string_view>(*origin_text) : std::nullopt;
  CallInfo info{cmd,
                std::move(args),
                message.window,
                message.webview,
                bridge::classify_origin(string_member(call, "url"), state.context.frontend_url, security_origin),
                {},
                string_member(call, "doc"),
                top != call.end() && top->is_boolean() && top->get<bool>()};
  note_document(state, info.window, info.document, info.top_frame);

  // 2./3. The access check, for facility commands (and the application's own when the tables say so).
  const bool is_plugin = cmd.starts_with(bridge::plugin_prefix);
  bool refused = false;
  if (is_plugin || state.context.acl.app_commands_subject) {
    {
      std::lock_guard lock(state.acl_mutex);
      info.grants = state.context.acl.check(cmd, info.window, info.webview, info.origin);
    }
    refused = info.grants.empty() && cmd != bridge::channel_fetch_command;
  }
  Invoke invoke(state.handle(), std::move(info), std::move(message.reply));
  if (refused) return invoke.reject("Command " + cmd + " not allowed by ACL");

  // 4. The command, from its facility's table or the application's. A command that throws is
  // answered with the description instead of taking the process down.
  const Command* command = nullptr;
  if (is_plugin) {
    const std::string_view facility = bridge::split_plugin_key(cmd).first;
    for (const auto& p : state.plugins) {
      if (p.plugin->name() != facility) continue;
      if (auto it = p.commands.find(invoke.command()); it != p.commands.end()) command = &it->second;
      break;
    }
  } else if (auto it = state.app_commands.find(cmd); it != state.app_commands.end()) {
    command = &it->second;
  }
  if (!command) return invoke.reject("Command " + invoke.command() + " not found");
  try {
    command->run(invoke);
  } catch (const std::exception& e) {
    invoke.reject(e.what());
  }
}

}  // namespace fw::detail
