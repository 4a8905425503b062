// What of HTTP is parsed here (libcurl reads the status line and splits the headers): the
// Content-Length value, the header name and value checks, status texts and header lookup.
// Input: the first line is a header name, the rest a value; the first two bytes also a status.
//   - Content-Length agrees with a reference reading (blanks, optional "+", decimal, no overflow);
//   - the header checks agree with the RFC 9110 token and field-value rules;
//   - a header is found by its name in any case, and only by a name equal ignoring ASCII case.
#include <charconv>
#include <string>

#include "support/http/http.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace http = support::http;

namespace {

std::optional<std::uint64_t> reference_length(std::string_view t) {
  const auto first = t.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  t = t.substr(first, t.find_last_not_of(" \t") - first + 1);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

bool reference_token(std::string_view name) {
  if (name.empty()) return false;
  for (const unsigned char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

bool reference_value(std::string_view value) {
  for (const unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c != 0x7f))) return false;
  return true;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const auto nl = input.find('\n');
  const std::string_view name = input.substr(0, nl);
  const std::string_view value = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  FUZZ_CHECK(http::parse_content_length(input) == reference_length(input), std::string(input));
  FUZZ_CHECK(http::parse_content_length(value) == reference_length(value), std::string(value));
  if (auto n = http::parse_content_length(value)) FUZZ_CHECK(http::parse_content_length(std::to_string(*n)) == n, "");
  FUZZ_CHECK(http::is_valid_header_name(name) == reference_token(name), std::string(name));
  FUZZ_CHECK(http::is_valid_header_value(value) == reference_value(value), std::string(value));

  std::string upper(name);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  FUZZ_CHECK(http::equals_ignore_case(name, upper), std::string(name));
  FUZZ_CHECK(http::equals_ignore_case(name, value) == http::equals_ignore_case(value, name), std::string(name));
  bool same = name.size() == value.size();
  for (std::size_t i = 0; same && i < name.size(); ++i) same = lower(name[i]) == lower(value[i]);
  FUZZ_CHECK(http::equals_ignore_case(name, value) == same, std::string(input));

  http::ResponseHead head;
  head.headers = {{"X-First", "1"}, {std::string(name), std::string(value)}, {std::string(upper), "later"}};
  const auto found = head.header(upper);
  FUZZ_CHECK(found.has_value(), std::string(name));
  if (!http::equals_ignore_case(name, "X-First")) FUZZ_CHECK(*found == value, std::string(name));

  if (size >= 2) {
    const int status = (data[0] << 8 | data[1]) % 1000;
    const std::string text = http::status_text(status);
    const std::string_view reason = http::reason_phrase(status);
    FUZZ_CHECK(text == std::to_string(status) + " " + (reason.empty() ? "<unknown status code>" : std::string(reason)), text);
    FUZZ_CHECK(reason.empty() || (status >= 100 && status <= 599), text);
  }
  return 0;
}
