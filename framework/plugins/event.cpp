#include "framework/plugins/event.hpp"

#include "framework/core/channel.hpp"
#include "framework/core/events.hpp"

namespace fw::plugins {
namespace {

namespace ja = support::json_args;

std::string invalid_name(std::string_view name) {
  return "invalid event name `" + std::string(name) +
         "`: only alphanumeric characters, `-`, `/`, `:` and `_` are allowed";
}

support::Result<void> check_name(const std::string& name) {
  if (!events::valid_name(name)) return support::fail(invalid_name(name));
  return {};
}

// A target: "Any" / {"kind": "Any"} -> every window (nullopt); a label, or {"label": …}, -> that window.
support::Result<std::optional<std::string>> decode_target(const Invoke& call, const std::optional<nlohmann::json>& raw,
                                                          bool required) {
  constexpr std::string_view key = "target";
  if (!raw) {
    if (required) return support::fail(ja::args_error(call.command(), key, ja::missing_key(call.command(), key)));
    return std::optional<std::string>{};
  }
  const nlohmann::json& v = *raw;
  if (v.is_string()) {
    if (v == "Any") return std::optional<std::string>{};
    return std::optional<std::string>{v.get<std::string>()};
  }
  if (v.is_object()) {
    auto label = v.find("label");
    if (label != v.end() && label->is_string()) return std::optional<std::string>{label->get<std::string>()};
    auto kind = v.find("kind");
    if (kind != v.end() && *kind == "Any") return std::optional<std::string>{};
  }
  return support::fail(ja::args_error(call.command(), key, ja::invalid_value(v, "an event target")));
}

struct ListenArgs {
  std::string event;
  std::optional<nlohmann::json> target;
  nlohmann::json handler;
  static constexpr auto fields = std::tuple{arg("event", &ListenArgs::event), arg("target", &ListenArgs::target),
                                            arg("handler", &ListenArgs::handler)};
};

struct UnlistenArgs {
  std::string event;
  std::uint32_t event_id = 0;
  static constexpr auto fields = std::tuple{arg("event", &UnlistenArgs::event), arg("eventId", &UnlistenArgs::event_id)};
};

struct EmitArgs {
  std::string event;
  std::optional<nlohmann::json> payload;
  static constexpr auto fields = std::tuple{arg("event", &EmitArgs::event), arg("payload", &EmitArgs::payload)};
};

// emit_to reads its target first.
struct EmitToArgs {
  std::optional<nlohmann::json> target;
  std::string event;
  std::optional<nlohmann::json> payload;
  static constexpr auto fields = std::tuple{arg("target", &EmitToArgs::target), arg("event", &EmitToArgs::event),
                                            arg("payload", &EmitToArgs::payload)};
};

class EventPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  CommandTable commands() override {
    return {
        command("listen", [](Invoke& call, ListenArgs a) -> CommandResult {
          SUPPORT_TRY(check_name(a.event));
          SUPPORT_TRY_ASSIGN(auto target, decode_target(call, a.target, false));
          SUPPORT_TRY_ASSIGN(auto channel, Channel::from_arg(call, "handler"));
          return call.app().listen(a.event, std::move(target), std::move(channel));
        }),
        command("unlisten", [](Invoke& call, UnlistenArgs a) -> CommandResult {
          SUPPORT_TRY(check_name(a.event));
          call.app().unlisten(a.event, a.event_id, call.window_label());
          return nullptr;
        }),
        command("emit", [](Invoke& call, EmitArgs a) -> CommandResult {
          SUPPORT_TRY(check_name(a.event));
          call.app().emit(a.event, a.payload.value_or(nullptr));
          return nullptr;
        }),
        command("emit_to", [](Invoke& call, EmitToArgs a) -> CommandResult {
          SUPPORT_TRY_ASSIGN(auto target, decode_target(call, a.target, true));
          SUPPORT_TRY(check_name(a.event));
          const nlohmann::json payload = a.payload.value_or(nullptr);
          if (target) call.app().emit_to(*target, a.event, payload);
          else call.app().emit(a.event, payload);
          return nullptr;
        }),
    };
  }
};

}  // namespace

std::unique_ptr<Plugin> make_event() { return std::make_unique<EventPlugin>(); }

}  // namespace fw::plugins
