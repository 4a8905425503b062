// Status texts, header checks and the helpers every client shares.
#include <algorithm>
#include <iterator>
#include <utility>

#include "support/http/http.hpp"

namespace support::http {
namespace {

// The IANA HTTP Status Code Registry (RFC 9110 and the RFCs it names).
constexpr std::pair<int, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Folds only the 26 ASCII letters and ignores the locale, so bytes of 0x80 and above compare as
// they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The characters an HTTP token may hold. The view is built from a literal and stops before its
// terminating NUL, so a NUL byte is not found and is refused, as are space, colon and bytes from
// 0x80 up.
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Searches the table from the front and returns a view of a string literal, which stays valid for
// the whole run. A code that is not listed gives an empty view, which `status_text` takes as
// unknown.
std::string_view reason_phrase(int status) {
  if (status <= 0) return {};
  const auto it = std::find_if(std::begin(kReasons), std::end(kReasons), [&](const auto& e) { return e.first == status; });
  return it == std::end(kReasons) ? std::string_view() : it->second;
}

// 404 gives "404 Not Found", and 299, which the table lacks, gives "299 <unknown status code>".
std::string status_text(int status) {
  const std::string_view reason = reason_phrase(status);
  return std::to_string(status) + " " + std::string(reason.empty() ? "<unknown status code>" : reason);
}

// Trims spaces and tabs at both ends, drops at most one leading plus, then demands digits to the
// end. " +42 " gives 42, while "4 2", "-1" and "++5" give nullopt.
std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  // Checked after the trimming, so that blank text or a lone "+" is not read as a length of 0.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 still fits (it gives UINT64_MAX), but for digit 6 the limit
    // drops to 1844674407370955160 and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

// An empty value passes, and so do bytes from 0x80 up. CR, LF and NUL are refused, so a value
// cannot end its line and begin another header.
bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    // Where plain char is signed, bytes from 0x80 up would be negative and fail the 0x20 test
    // without this cast.
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  // The sizes must be compared first: `std::equal` reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool is_reserved_header(std::string_view name) {
  constexpr std::string_view kReserved[] = {"Host", "Content-Length", "Transfer-Encoding", "Connection", "TE", "Upgrade"};
  constexpr std::string_view kProxy = "Proxy-";
  // Matches by prefix, so "proxy-authorization" is reserved while plain "Proxy" is not.
  if (name.size() >= kProxy.size() && equals_ignore_case(name.substr(0, kProxy.size()), kProxy)) return true;
  return std::any_of(std::begin(kReserved), std::end(kReserved), [&](std::string_view r) { return equals_ignore_case(name, r); });
}

// The name is checked before it is quoted in the reserved-header message, so that message holds
// token characters only. The value is never put into an error text.
Result<void> check_request_header(std::string_view name, std::string_view value) {
  if (!is_valid_header_name(name)) return fail("invalid HTTP header name");
  if (is_reserved_header(name)) {
    return fail("the header `" + std::string(name) + "` is set by the HTTP client and cannot be given");
  }
  if (!is_valid_header_value(value)) return fail("failed to parse header value");
  return {};
}

// With repeated headers the first one wins. The view points into this head's own storage, so it
// must not outlive the head or a change to its headers. A header that is present but empty gives
// an empty view, not nullopt.
std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equals_ignore_case(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

// Gathers the whole body in memory. Both callbacks live on this stack frame and `on_chunk` writes
// to the local `response`, so the sink is only usable while `client.get` runs.
Result<Response> get_all(Client& client, const Request& request) {
  Response response;
  Sink sink;
  // Says yes to any head without looking at its status, so judging a 404, for example, is left to
  // the caller.
  sink.on_head = [](const ResponseHead&) { return true; };
  sink.on_chunk = [&](std::span<const unsigned char> piece) -> Result<void> {
    response.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  };
  auto head = client.get(request, sink);
  // A transfer that fails midway drops the body gathered so far; the caller gets the error alone.
  if (!head) return std::unexpected(head.error());
  response.head = std::move(*head);
  return response;
}

}  // namespace support::http
