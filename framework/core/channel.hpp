// Native → page: a channel the page passed as a command argument ("__CHANNEL__:<id>"), and the
// script that hands one message to the page. Messages travel as JSON text inside a string literal
// and are parsed by the page; nothing a command sends is ever run as script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/core/app.hpp"
#include "framework/core/invoke.hpp"
#include "support/common/result.hpp"

namespace fw {

class Channel {
 public:
  // The channel named by argument `key` of the call; the error text is the page's argument error.
  static support::Result<Channel> from_arg(Invoke& invoke, std::string_view key);
  // The channel a JSON value names, for the calling window and document; none when it names none.
  static std::optional<Channel> from_value(Invoke& invoke, const nlohmann::json& value);

  // A channel holds no application handle (plugins keep channels, and the application keeps its
  // plugins); `send` is given one.
  Channel(std::string window, std::string document, std::uint32_t id)
      : window_(std::move(window)), document_(std::move(document)), id_(id) {}

  std::uint32_t id() const { return id_; }
  const std::string& window() const { return window_; }
  const std::string& document() const { return document_; }

  // Sends one message; any thread. Messages sent from one thread arrive in the order they were sent.
  // Large messages wait natively until the page fetches them ("plugin:__channel__|fetch").
  // Sending to a window that has gone, or to a document that has been replaced, does nothing.
  void send(const App& app, const nlohmann::json& message) const;
  // The large message `index` waiting for channel `channel` of `document` in `window`, taken out
  // of the waiting room (only the page it was sent to may fetch it, and only once).
  static std::optional<std::string> fetch(const App& app, std::uint64_t index, const std::string& window,
                                          const std::string& document, std::uint32_t channel);

 private:
  std::string window_;
  std::string document_;
  std::uint32_t id_;
};

namespace bridge {

// Messages whose JSON text is larger than this are fetched by the page instead of pushed.
inline constexpr std::size_t inline_message_limit = 64 * 1024;

// The script that hands a message to channel `id` of document `document`: the JSON text `text`,
// or, with `fetch_index`, the note that message `fetch_index` waits to be fetched.
std::string delivery_script(std::string_view document, std::uint32_t id, std::string_view text,
                            std::optional<std::uint64_t> fetch_index = std::nullopt);

// JSON text as the page's bridge reads it (invalid UTF-8 replaced, never thrown on).
std::string to_json_text(const nlohmann::json& value);

}  // namespace bridge
}  // namespace fw
