#include "framework/core/events.hpp"

#include <algorithm>

namespace fw {

bool events::valid_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

namespace detail {

std::uint32_t EventRegistry::listen(std::string event, std::optional<std::string> target, Channel channel) {
  std::lock_guard lock(mutex_);
  const std::uint32_t id = next_++;
  listeners_.push_back(Listener{id, std::move(event), std::move(target), std::move(channel)});
  return id;
}

void EventRegistry::unlisten(std::string_view event, std::uint32_t id, std::string_view window) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_,
                [&](const Listener& l) { return l.id == id && l.event == event && l.channel.window() == window; });
}

void EventRegistry::deliver(const App& app, std::string_view event, const std::optional<std::string>& label,
                            const nlohmann::json& payload) const {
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

void EventRegistry::forget_documents_except(std::string_view window, std::string_view document) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_,
                [&](const Listener& l) { return l.channel.window() == window && l.channel.document() != document; });
}

void EventRegistry::drop_window(std::string_view window) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.channel.window() == window; });
}

std::size_t EventRegistry::size() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

}  // namespace detail
}  // namespace fw
