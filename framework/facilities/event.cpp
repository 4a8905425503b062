#include "framework/facilities/event.hpp"

#include <algorithm>

#include "support/json_args/json_args.hpp"

namespace fw {
namespace events {

bool valid_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

void emit(const App& app, std::string_view event, const nlohmann::json& payload) {
  if (auto* f = app.plugin_as<facilities::EventFacility>(facilities::EventFacility::facility_name))
    f->deliver(app, event, std::nullopt, payload);
}

void emit_to(const App& app, std::string_view label, std::string_view event, const nlohmann::json& payload) {
  if (auto* f = app.plugin_as<facilities::EventFacility>(facilities::EventFacility::facility_name))
    f->deliver(app, event, std::string(label), payload);
}

}  // namespace events

namespace facilities {
namespace {

namespace ja = support::json_args;

std::string invalid_name(std::string_view name) {
  return "invalid event name `" + std::string(name) +
         "`: only alphanumeric characters, `-`, `/`, `:` and `_` are allowed";
}

// A target: "Any" / {"kind": "Any"} -> every window (nullopt); a label, or {"label": …}, -> that window.
support::Result<std::optional<std::string>> decode_target(const Invoke& invoke, std::string_view key, bool required) {
  auto raw = ja::optional<nlohmann::json>(invoke.args(), invoke.name(), key);
  if (!raw) return std::unexpected(raw.error());
  if (!*raw) {
    if (required) return support::fail(ja::args_error(invoke.name(), key, ja::missing_key(invoke.name(), key)));
    return std::optional<std::string>{};
  }
  const nlohmann::json& v = **raw;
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
  return support::fail(ja::args_error(invoke.name(), key, ja::invalid_value(v, "an event target")));
}

}  // namespace

void EventFacility::deliver(const App& app, std::string_view event, const std::optional<std::string>& label,
                            const nlohmann::json& payload) {
  std::vector<std::pair<std::uint32_t, Channel>> to;
  {
    std::lock_guard lock(mutex_);
    for (const Listener& l : listeners_) {
      if (l.event != event) continue;
      if (label && !(l.target ? *l.target == *label : l.channel.window() == *label)) continue;
      to.emplace_back(l.id, l.channel);
    }
  }
  for (const auto& [id, channel] : to)
    channel.send(app, {{"event", std::string(event)}, {"id", id}, {"payload", payload}});
}

std::size_t EventFacility::listener_count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

void EventFacility::window_event(Window& window, const WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::destroyed) return;
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.channel.window() == window.label(); });
  top_documents_.erase(window.label());
}

bool EventFacility::command(Invoke& invoke) {
  const std::string& name = invoke.name();
  if (name == "listen") listen(invoke);
  else if (name == "unlisten") unlisten(invoke);
  else if (name == "emit") emit(invoke, false);
  else if (name == "emit_to") emit(invoke, true);
  else return false;
  return true;
}

void EventFacility::listen(Invoke& invoke) {
  auto event = ja::required<std::string>(invoke.args(), invoke.name(), "event");
  if (!event) return invoke.reject(event.error().text);
  if (!events::valid_name(*event)) return invoke.reject(invalid_name(*event));
  auto target = decode_target(invoke, "target", false);
  if (!target) return invoke.reject(target.error().text);
  auto channel = Channel::from_arg(invoke, "handler");
  if (!channel) return invoke.reject(channel.error().text);
  std::uint32_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // Events are handed to a window's top-level page. Once a new page of the window listens, the
    // listeners of the pages before it are gone with them.
    if (invoke.top_frame()) {
      auto& current = top_documents_[invoke.window_label()];
      if (current != invoke.document()) {
        std::erase_if(listeners_, [&](const Listener& l) {
          return l.channel.window() == invoke.window_label() && l.channel.document() != invoke.document();
        });
        current = invoke.document();
      }
    }
    id = next_++;
    listeners_.push_back(Listener{id, *event, std::move(*target), std::move(*channel)});
  }
  invoke.resolve(id);
}

void EventFacility::unlisten(Invoke& invoke) {
  auto event = ja::required<std::string>(invoke.args(), invoke.name(), "event");
  if (!event) return invoke.reject(event.error().text);
  if (!events::valid_name(*event)) return invoke.reject(invalid_name(*event));
  auto id = ja::required<std::uint32_t>(invoke.args(), invoke.name(), "eventId");
  if (!id) return invoke.reject(id.error().text);
  {
    std::lock_guard lock(mutex_);
    // Only the window that registered a listener may remove it.
    std::erase_if(listeners_, [&](const Listener& l) {
      return l.id == *id && l.event == *event && l.channel.window() == invoke.window_label();
    });
  }
  invoke.resolve();
}

void EventFacility::emit(Invoke& invoke, bool targeted) {
  std::optional<std::string> label;
  if (targeted) {
    auto target = decode_target(invoke, "target", true);
    if (!target) return invoke.reject(target.error().text);
    label = std::move(*target);
  }
  auto event = ja::required<std::string>(invoke.args(), invoke.name(), "event");
  if (!event) return invoke.reject(event.error().text);
  if (!events::valid_name(*event)) return invoke.reject(invalid_name(*event));
  auto payload = ja::optional<nlohmann::json>(invoke.args(), invoke.name(), "payload");
  if (!payload) return invoke.reject(payload.error().text);
  deliver(invoke.app(), *event, label, payload->value_or(nullptr));
  invoke.resolve();
}

std::unique_ptr<Plugin> make_event() { return std::make_unique<EventFacility>(); }

}  // namespace facilities
}  // namespace fw
