#include "framework/core/channel.hpp"

#include "framework/core/app_state.hpp"

#include <charconv>

#include "support/json_args/json_args.hpp"

namespace fw {
namespace {

constexpr std::string_view channel_prefix = "__CHANNEL__:";

// A JSON string literal, ASCII only: a valid script string literal whatever the text holds.
std::string literal(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::optional<std::uint32_t> channel_id(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& s = value.get_ref<const std::string&>();
  if (!s.starts_with(channel_prefix)) return std::nullopt;
  std::uint32_t id = 0;
  const char* first = s.data() + channel_prefix.size();
  const char* last = s.data() + s.size();
  auto [end, ec] = std::from_chars(first, last, id);
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return id;
}

}  // namespace

support::Result<Channel> Channel::from_arg(Invoke& invoke, std::string_view key) {
  SUPPORT_TRY_ASSIGN(auto raw, support::json_args::required<nlohmann::json>(invoke.args(), invoke.command(), key));
  if (auto c = from_value(invoke, raw)) return *c;
  return support::fail(support::json_args::args_error(
      invoke.command(), key, support::json_args::invalid_value(raw, "a channel (\"__CHANNEL__:<id>\")")));
}

std::optional<Channel> Channel::from_value(Invoke& invoke, const nlohmann::json& value) {
  auto id = channel_id(value);
  if (!id) return std::nullopt;
  return Channel(invoke.window_label(), invoke.document(), *id);
}

void Channel::send(const App& app, const nlohmann::json& message) const {
  std::string text = bridge::to_json_text(message);
  std::optional<std::uint64_t> index;
  if (text.size() > bridge::inline_message_limit) {
    index = detail::state_of(app).channel_buffer.put(window_, document_, id_, std::move(text));
    text.clear();
  }
  std::string script = bridge::delivery_script(document_, id_, text, index);
  auto run = [app, window = window_, script = std::move(script)] {
    if (auto w = app.get_window(window)) (void)w->eval(script);
  };
  if (app.on_main_thread()) run();
  else app.run_on_main(std::move(run));
}

std::optional<std::string> Channel::fetch(const App& app, std::uint64_t index, const std::string& window,
                                          const std::string& document, std::uint32_t channel) {
  return detail::state_of(app).channel_buffer.take(index, window, document, channel);
}

namespace bridge {

std::string delivery_script(std::string_view document, std::uint32_t id, std::string_view text,
                            std::optional<std::uint64_t> fetch_index) {
  std::string s = "window.__DESKTOP__&&window.__DESKTOP__.__deliver(";
  s += literal(document);
  s += ',';
  s += std::to_string(id);
  s += ',';
  s += literal(text);
  if (fetch_index) {
    s += ',';
    s += std::to_string(*fetch_index);
  }
  s += ");";
  return s;
}

std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace bridge
}  // namespace fw
