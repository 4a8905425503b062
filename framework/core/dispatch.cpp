#include <cstdio>
#include <string>

#include "framework/core/app_state.hpp"
#include "framework/core/bridge.hpp"

namespace fw::detail {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";
// Fetching what a streaming channel has buffered needs no grant of its own.
constexpr std::string_view channel_fetch_command = "plugin:__channel__|fetch";

void answer_raw(const ReplyFn& reply, Reply r) {
  if (reply) reply(std::move(r));
}

}  // namespace

void dispatch(AppState& state, PageMessage message) {
  nlohmann::json call = nlohmann::json::parse(message.body, nullptr, /*allow_exceptions=*/false);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    answer_raw(message.reply, {false, "malformed bridge call"});
    return;
  }
  const std::string key = call.value("key", std::string());
  if (key != state.call_key) {
    // Not from our bridge script: dropped without an answer.
    std::string line = "bridge call dropped: call key mismatch (expected " + state.call_key.substr(0, 4) +
                       "…, received " + key.substr(0, 4) + "…)\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  const std::string cmd = call["cmd"].get<std::string>();
  nlohmann::json args = call.contains("args") ? call["args"] : nlohmann::json::object();
  const std::string page_url = call.value("url", std::string());
  CallOrigin origin = bridge::classify_origin(page_url, state.context.frontend_url);

  Invoke invoke(state.handle(), cmd, std::move(args), message.window, message.webview, origin,
                std::move(message.reply));

  const bool is_plugin = cmd.starts_with(plugin_prefix);
  if (is_plugin || state.context.acl.app_commands_subject) {
    std::vector<Grant> grants;
    {
      std::lock_guard lock(state.acl_mutex);
      grants = state.context.acl.check(cmd, message.window, message.webview, origin);
    }
    if (grants.empty() && cmd != channel_fetch_command) {
      invoke.reject("Command " + cmd + " not allowed by ACL");
      return;
    }
    invoke.set_grants(std::move(grants));
  }

  if (is_plugin) {
    std::string_view rest = std::string_view(cmd).substr(plugin_prefix.size());
    const std::size_t bar = rest.find('|');
    std::string_view facility = rest.substr(0, bar);
    std::string_view command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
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
}

}  // namespace fw::detail
