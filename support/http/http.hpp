// HTTP GET over libsoup, behind an interface so callers can be tested against a stand-in.
//
// A Client does one transfer at a time and streams the body to a Sink:
//   on_head   once, with the final response's status and headers, before any chunk (also for an
//             empty body); returning false declines the body: the transfer stops there and get()
//             still succeeds with that head;
//   on_chunk  for every piece of the body, in order; a failure it returns ends the transfer and
//             becomes get()'s error;
//   on_finish once, after the last chunk, when the whole body arrived (not when declined).
// get() returns the head of the final response; any status is a success at this level.
//
// The libsoup client (make_client). Each get() runs libsoup's blocking API on the calling thread
// with a session and main context of its own, so any worker may use a client; GLib's TLS module
// is loaded on the first https request.
//   - only http and https, for the request and for redirects; redirects (301, 302, 303, 307,
//     308 with a Location) are followed by the client itself, at most `max_redirects`, and one
//     from https to anything but https is refused unless `allow_insecure_redirects`;
//     Authorization and Cookie headers go only to the request's own origin (scheme, host and
//     port): a redirect elsewhere is followed without them;
//   - TLS peer and host-name checks on, unless one of the two dangerous options says otherwise;
//     `ca_file` empty means the system's trust store, otherwise that PEM file alone is trusted;
//     an https request whose connection turns out not to be TLS is refused, whatever the options;
//   - proxy: `no_proxy` uses none at all (not even the environment's); else `proxy` carries
//     every request; else GLib's default proxy resolver;
//   - `timeout` bounds the whole transfer; `stall_limit` bounds the wait for a response head
//     (connecting and TLS included) and ends a body that brings fewer than 1024 bytes within
//     one such period;
//   - no content decoding: the body arrives as the server sent it.
// Its error texts name the failure the way curl does, in English whatever the locale, e.g.
// "Failed to connect to 127.0.0.1 port 9: Connection refused", "Could not resolve host:
// updates.example", through a proxy "Failed to connect to proxy 127.0.0.1 port 3128: Connection
// refused" and "Could not resolve proxy: proxy.example", "Operation timed out after 200
// milliseconds with 5 out of 100 bytes received", "transfer closed with 90 bytes remaining to
// read", "SSL certificate problem: unable to get local issuer certificate", "Maximum (10)
// redirects followed", "refused a redirect from https to http: {location}", "Operation too slow:
// less than 1024 bytes received in the last 30000 milliseconds", "Operation timed out: no
// response from the server within 30000 milliseconds"; a transfer stopped through
// Request::cancel fails with "request cancelled"; a caller's header is checked by
// check_request_header (below) before anything is sent; an exception escaping a sink callback
// (e.g. std::bad_alloc) fails the transfer with its what() text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/common/result.hpp"

namespace support::http {

struct Header {
  std::string name{};
  std::string value{};
  friend bool operator==(const Header&, const Header&) = default;
};

// Settings fixed for the life of a client.
struct ClientOptions {
  std::string user_agent{};                          // e.g. "velvix-updater/0.1.6"
  std::optional<std::chrono::milliseconds> timeout{};  // whole transfer; none = no limit
  std::optional<std::string> proxy{};                // proxy URL for every request
  bool no_proxy = false;                             // no proxy at all; wins over `proxy`
  std::string ca_file{};                             // PEM bundle; empty = system trust store
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  std::chrono::milliseconds stall_limit{30'000};      // no head / too few bytes for this long
  int max_redirects = 10;
  bool allow_insecure_redirects = false;             // follow https -> http
};

struct Request {
  std::string url{};
  std::vector<Header> headers{};  // sent as given; an empty value is sent as an empty header
  // Checked by the transfer while it runs (at least once a second, and after every chunk).
  const std::atomic<bool>* cancel = nullptr;
};

struct ResponseHead {
  int status = 0;
  std::vector<Header> headers{};                // the final response's, in the order received
  std::optional<std::uint64_t> content_length{};  // from Content-Length, see parse_content_length

  // First header of that name (ASCII case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Sink {
  std::function<bool(const ResponseHead&)> on_head;
  std::function<Result<void>(std::span<const unsigned char>)> on_chunk;
  std::function<void()> on_finish;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<ResponseHead> get(const Request& request, Sink& sink) = 0;
};

// The libsoup client. Fails only when the options cannot be used (a stall limit that is not positive).
Result<std::unique_ptr<Client>> make_client(const ClientOptions& options);

// How callers that build a client per request (the updater) receive their clients; tests hand
// in a factory of stand-ins.
using ClientFactory = std::function<Result<std::unique_ptr<Client>>(const ClientOptions&)>;
ClientFactory default_factory();

struct Response {
  ResponseHead head;
  std::string body;
};

// GET with the whole body gathered in memory.
Result<Response> get_all(Client& client, const Request& request);

// The IANA reason phrase of a status code ("Not Found"); empty for an unregistered code.
std::string_view reason_phrase(int status);

// "404 Not Found"; a code without a registered phrase reads "599 <unknown status code>".
std::string status_text(int status);

// Content-Length as an unsigned decimal number with an optional leading "+"; surrounding blanks
// are ignored; anything else (empty, sign "-", other characters, overflow) is nullopt.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

// A header name is a non-empty RFC 9110 token; a value has no control characters except
// horizontal tab (bytes 0x80-0xFF are allowed).
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

// Headers the client writes itself, which a caller may not give: the target's Host, the
// message's framing (Content-Length, Transfer-Encoding, TE), the connection's own (Connection,
// Upgrade) and every Proxy-* header. Names compare case-insensitively.
bool is_reserved_header(std::string_view name);

// A caller's request header, checked in this order: "invalid HTTP header name"; a reserved
// header: "the header `Host` is set by the HTTP client and cannot be given" (the name as given);
// "failed to parse header value".
Result<void> check_request_header(std::string_view name, std::string_view value);

// ASCII case-insensitive comparison, as header names compare.
bool equals_ignore_case(std::string_view a, std::string_view b);

}  // namespace support::http
