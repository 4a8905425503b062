#include "framework/core/channel_buffer.hpp"

namespace fw::detail {

std::uint64_t ChannelBuffer::put(const std::string& window, const std::string& document, std::uint32_t channel,
                                 std::string text) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& e) { return e.second.window == window && e.second.document != document; });
  const std::uint64_t index = next_++;
  entries_.emplace(index, Entry{window, document, channel, std::move(text)});
  return index;
}

std::optional<std::string> ChannelBuffer::take(std::uint64_t index, const std::string& window,
                                               const std::string& document, std::uint32_t channel) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(index);
  if (it == entries_.end() || it->second.window != window || it->second.document != document ||
      it->second.channel != channel)
    return std::nullopt;
  std::string text = std::move(it->second.text);
  entries_.erase(it);
  return text;
}

void ChannelBuffer::drop_window(const std::string& window) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& e) { return e.second.window == window; });
}

std::size_t ChannelBuffer::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace fw::detail
