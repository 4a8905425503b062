#include <exception>
#include <string>

#include "framework/core/app_state.hpp"
#include "framework/core/bridge.hpp"
#include "support/common/diag.hpp"

namespace fw::detail {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

std::string string_member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void dispatch(AppState& state, PageMessage message) {
  nlohmann::json call = nlohmann::json::parse(message.body, nullptr, /*allow_exceptions=*/false);
  if (!call.is_object()) call = nlohmann::json::object();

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
  const CallOrigin origin = bridge::classify_origin(string_member(call, "url"), state.context.frontend_url);

  Invoke invoke(state.handle(), cmd, std::move(args), message.window, message.webview, origin,
                std::move(message.reply));
  auto top = call.find("top");
  invoke.set_document(string_member(call, "doc"), top != call.end() && top->is_boolean() && top->get<bool>());

  // 2./3. The access check, for facility commands (and the application's own when the tables say so).
  const bool is_plugin = cmd.starts_with(plugin_prefix);
  if (is_plugin || state.context.acl.app_commands_subject) {
    std::vector<Grant> grants;
    {
      std::lock_guard lock(state.acl_mutex);
      grants = state.context.acl.check(cmd, message.window, message.webview, origin);
    }
    if (grants.empty() && cmd != bridge::channel_fetch_command) {
      invoke.reject("Command " + cmd + " not allowed by ACL");
      return;
    }
    invoke.set_grants(std::move(grants));
  }

  // 4. Dispatch. A command that throws is answered with the description instead of taking the
  // process down.
  try {
    if (is_plugin) {
      auto [facility, command] = bridge::split_plugin_key(cmd);
      invoke.set_name(std::string(command));
      for (const auto& p : state.plugins) {
        if (p->name() != facility) continue;
        if (p->command(invoke)) return;
        break;
      }
      invoke.reject("Command " + std::string(command) + " not found");
      return;
    }
    if (state.invoke_handler && state.invoke_handler(invoke)) return;
    invoke.reject("Command " + cmd + " not found");
  } catch (const std::exception& e) {
    invoke.reject(e.what());
  }
}

}  // namespace fw::detail
