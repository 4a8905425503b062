// Events to pages: pages listen for named events (through the event plugin); pages and native
// code emit them. An event reaches a listener as the channel message
// {"event": name, "id": listener id, "payload": value}.
//
// Targets: a listener hears either every emission (target "Any") or those aimed at one window
// label. An emission to every window reaches every listener of the event; one aimed at `label`
// reaches listeners whose target is that label, and listeners with target "Any" in window `label`.
// Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/channel.hpp"

namespace fw {

class App;

namespace events {
// Event names: non-empty, ASCII letters and digits, "-", "/", ":" and "_".
bool valid_name(std::string_view name);
}  // namespace events

namespace detail {

class EventRegistry {
 public:
  // Returns the listener's id.
  std::uint32_t listen(std::string event, std::optional<std::string> target, Channel channel);
  // Only the window that registered a listener may remove it.
  void unlisten(std::string_view event, std::uint32_t id, std::string_view window);
  // nullopt label: every listener of `event`.
  void deliver(const App& app, std::string_view event, const std::optional<std::string>& label,
               const nlohmann::json& payload) const;
  // A new top-level page in `window`: the listeners of the pages before it are gone with them.
  void forget_documents_except(std::string_view window, std::string_view document);
  void drop_window(std::string_view window);
  std::size_t size() const;

 private:
  struct Listener {
    std::uint32_t id;
    std::string event;
    std::optional<std::string> target;  // none: "Any"
    Channel channel;
  };
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::vector<Listener> listeners_;
};

}  // namespace detail
}  // namespace fw
