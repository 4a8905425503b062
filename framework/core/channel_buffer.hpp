// Large channel messages wait here until the page that owns the channel fetches them
// ("plugin:__channel__|fetch"). The fetch needs no grant, so a message is served only to the window
// and document it was sent to. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace fw::detail {

class ChannelBuffer {
 public:
  // Keeps one message (JSON text); returns its index. Messages of earlier documents of the same
  // window are dropped: only the window's current page can still fetch.
  std::uint64_t put(const std::string& window, const std::string& document, std::uint32_t channel, std::string text);
  // Takes message `index` if it was sent to exactly this window, document and channel.
  std::optional<std::string> take(std::uint64_t index, const std::string& window, const std::string& document,
                                  std::uint32_t channel);
  void drop_window(const std::string& window);
  std::size_t size() const;

 private:
  struct Entry {
    std::string window, document;
    std::uint32_t channel;
    std::string text;
  };
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Entry> entries_;
};

}  // namespace fw::detail
