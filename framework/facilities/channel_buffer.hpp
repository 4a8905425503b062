// The bridge's channel buffer ("plugin:__channel__|fetch"): large channel messages wait here until
// the page that owns the channel fetches them. The fetch needs no grant, so it serves a message only
// to the window and document it was sent to.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "framework/core/plugin.hpp"

namespace fw::facilities {

class ChannelBuffer final : public Plugin {
 public:
  static constexpr std::string_view facility_name = "__channel__";
  std::string_view name() const override { return facility_name; }

  // Keeps one message (JSON text); returns its index. Messages of earlier documents of the same
  // window are dropped: only the window's current page can still fetch.
  std::uint64_t put(const std::string& window, const std::string& document, std::uint32_t channel, std::string text);
  std::size_t size() const;

  void window_event(Window& window, const WindowEvent& event) override;
  bool command(Invoke& invoke) override;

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

std::unique_ptr<Plugin> make_channel_buffer();

}  // namespace fw::facilities
