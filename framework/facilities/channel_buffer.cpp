/*
 * Stores each message under a fresh index and gives it out once: a successful fetch removes the
 * entry it returns. Entries also go when their window is destroyed or when put() sees a newer
 * document for it. mutex_ covers the map and the counter, but not the parsing of a message.
 */
#include "framework/facilities/channel_buffer.hpp"

#include "support/json_args/json_args.hpp"

namespace fw::facilities {

std::uint64_t ChannelBuffer::put(const std::string& window, const std::string& document, std::uint32_t channel,
                                 std::string text) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& e) { return e.second.window == window && e.second.document != document; });
  // The counter only grows, so an index is not reused after its message is fetched and emplace
  // finds no older entry in the way.
  const std::uint64_t index = next_++;
  entries_.emplace(index, Entry{window, document, channel, std::move(text)});
  return index;
}

std::size_t ChannelBuffer::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void ChannelBuffer::window_event(Window& window, const WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::destroyed) return;
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& e) { return e.second.window == window.label(); });
}

bool ChannelBuffer::command(Invoke& invoke) {
  if (invoke.name() != "fetch") return false;
  namespace ja = support::json_args;
  auto channel = ja::required<std::uint32_t>(invoke.args(), invoke.name(), "channel");
  // When channel failed, its error is carried over into index, so the one check below covers both
  // and *channel can be read after it.
  auto index = channel ? ja::required<std::uint64_t>(invoke.args(), invoke.name(), "index")
                       : support::Result<std::uint64_t>(std::unexpected(channel.error()));
  if (!index) {
    invoke.reject(index.error().text);
    return true;
  }
  std::string text;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(*index);
    // A mismatch gets the same answer as an unknown index and leaves the entry in place for its
    // owner.
    if (it == entries_.end() || it->second.window != invoke.window_label() ||
        it->second.document != invoke.document() || it->second.channel != *channel) {
      invoke.reject("channel message " + std::to_string(*index) + " not found");
      return true;
    }
    text = std::move(it->second.text);
    entries_.erase(it);
  }
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  invoke.resolve(std::move(value));
  return true;
}

std::unique_ptr<Plugin> make_channel_buffer() { return std::make_unique<ChannelBuffer>(); }

}  // namespace fw::facilities
