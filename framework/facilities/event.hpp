// The framework's event facility ("plugin:event|…"): pages listen for named events; pages and
// native code emit them. An event reaches a listener as the channel message
// {"event": name, "id": listener id, "payload": value}.
//
// Targets: a listener hears either every emission (target "Any", the default) or those aimed at one
// window label. emit() reaches every listener of the event; emit_to(label) reaches listeners whose
// target is that label, and listeners with target "Any" in window `label`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/channel.hpp"
#include "framework/core/plugin.hpp"

namespace fw {
namespace events {

// Event names: non-empty, ASCII letters and digits, "-", "/", ":" and "_".
bool valid_name(std::string_view name);

// Native emitters; any thread. Nothing happens when the application has no event facility.
void emit(const App& app, std::string_view event, const nlohmann::json& payload);
void emit_to(const App& app, std::string_view label, std::string_view event, const nlohmann::json& payload);

}  // namespace events

namespace facilities {

class EventFacility final : public Plugin {
 public:
  static constexpr std::string_view facility_name = "event";
  std::string_view name() const override { return facility_name; }

  // nullopt label: every listener of `event`.
  void deliver(const App& app, std::string_view event, const std::optional<std::string>& label, const nlohmann::json& payload);
  std::size_t listener_count() const;

  void window_event(Window& window, const WindowEvent& event) override;
  bool command(Invoke& invoke) override;

 private:
  struct Listener {
    std::uint32_t id;
    std::string event;
    std::optional<std::string> target;  // none: "Any"
    Channel channel;
  };

  void listen(Invoke& invoke);
  void unlisten(Invoke& invoke);
  void emit(Invoke& invoke, bool targeted);

  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::vector<Listener> listeners_;
  std::map<std::string, std::string, std::less<>> top_documents_;  // window -> its current page
};

std::unique_ptr<Plugin> make_event();

}  // namespace facilities
}  // namespace fw
