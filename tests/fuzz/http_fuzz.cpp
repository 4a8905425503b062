// The HTTP client (libsoup) against a server that answers with the input. Input: the bytes a
// server sends back for every request (status line, headers, body, or anything else), after
// which it closes the connection.
// The client GETs http://fuzz.test/start with an Authorization and a Cookie header, through a
// loopback server set as its proxy: every request, the redirects' too, reaches that server and
// nothing else, whatever host a Location names. So the input goes through libsoup's reading of
// the status line and headers, and then through the client's own handling of what it read: the
// head it builds, Content-Length, redirects (Location resolved against the address, schemes,
// the redirect limit, credentials), the body and the failure texts. Checked:
//   - get() returns (bounded by the client's own timeout) with a failure text that is not empty,
//     or with the head that on_head received; on_head comes once, before any chunk, and
//     on_finish once, after the last, exactly when get() succeeds;
//   - a success never stops short of its Content-Length (no truncated body counts as whole);
//   - a redirect (301, 302, 303, 307, 308) with a Location is never the final response: every
//     response is the same, so one that is followed repeats until the redirect limit;
//   - the server sees at most the redirect limit plus one requests, each for an http address or
//     a CONNECT (https), and none for a host other than fuzz.test carries the credentials.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "support/http/http.hpp"
#include "tests/fuzz/fuzz_check.hpp"
#include "tests/support/http/loopback_server.hpp"

namespace http = support::http;
using velvix::testing::HttpConnection;
using velvix::testing::HttpRequest;
using velvix::testing::LoopbackHttpServer;

namespace {

constexpr int kMaxRedirects = 3;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The host of a Host header ("name:port", "[v6]:port"), in lower case.
std::string host_of(const std::string& authority) {
  if (authority.starts_with('[')) return lower(authority.substr(0, authority.find(']') + 1));
  return lower(authority.substr(0, authority.rfind(':')));
}

struct Transfer {
  support::Result<http::ResponseHead> result = support::fail("not run");
  std::vector<HttpRequest> requests;
  int heads = 0;
  int finishes = 0;
  bool chunk_before_head = false;
  bool chunk_after_finish = false;
  http::ResponseHead head_seen;
  std::uint64_t received = 0;
};

Transfer fetch(std::string_view response) {
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) { c.write(response); });
  http::ClientOptions options;
  options.proxy = "http://127.0.0.1:" + std::to_string(server.port());
  options.timeout = std::chrono::milliseconds(2000);
  options.stall_limit = std::chrono::milliseconds(1000);
  options.max_redirects = kMaxRedirects;
  auto client = http::make_client(options);
  FUZZ_CHECK(client.has_value(), "no client");

  Transfer t;
  http::Sink sink;
  sink.on_head = [&](const http::ResponseHead& head) {
    ++t.heads;
    t.head_seen = head;
    return true;
  };
  sink.on_chunk = [&](std::span<const unsigned char> piece) -> support::Result<void> {
    t.chunk_before_head = t.chunk_before_head || t.heads == 0;
    t.chunk_after_finish = t.chunk_after_finish || t.finishes > 0;
    t.received += piece.size();
    return {};
  };
  sink.on_finish = [&] { ++t.finishes; };
  http::Request request;
  request.url = "http://fuzz.test/start";
  request.headers = {{"Authorization", "Bearer fuzz-secret"}, {"Cookie", "session=fuzz-secret"}};
  t.result = (*client)->get(request, sink);
  t.requests = server.requests();
  return t;
}

bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // GLib's and libsoup's one-time set-up, before libFuzzer counts allocations per input.
  (void)fetch("HTTP/1.1 204 No Content\r\n\r\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view response = fuzz::text(data, size);
  const Transfer t = fetch(response);

  FUZZ_CHECK(t.heads <= 1 && t.finishes <= 1, "on_head or on_finish called twice");
  FUZZ_CHECK(!t.chunk_before_head && !t.chunk_after_finish, "a chunk outside on_head ... on_finish");
  if (t.result) {
    const http::ResponseHead& head = *t.result;
    FUZZ_CHECK(t.heads == 1 && t.finishes == 1, "a success without on_head and on_finish");
    FUZZ_CHECK(head.status == t.head_seen.status && head.headers == t.head_seen.headers, "get() and on_head differ");
    if (head.content_length)
      FUZZ_CHECK(t.received >= *head.content_length, "a body short of its Content-Length counted as whole: " +
                                                         std::to_string(t.received) + " of " +
                                                         std::to_string(*head.content_length));
    FUZZ_CHECK(!(is_redirect(head.status) && head.header("Location")), "a redirect returned as the final response");
  } else {
    FUZZ_CHECK(!t.result.error().text.empty(), "a failure without a text");
    FUZZ_CHECK(t.finishes == 0, "on_finish on a failure: " + t.result.error().text);
  }

  FUZZ_CHECK(t.requests.size() <= kMaxRedirects + 1, "more requests than the redirect limit allows");
  for (std::size_t i = 0; i < t.requests.size(); ++i) {
    const HttpRequest& r = t.requests[i];
    if (i == 0) FUZZ_CHECK(r.method == "GET" && r.target == "http://fuzz.test/start", r.method + " " + r.target);
    FUZZ_CHECK((r.method == "GET" && r.target.starts_with("http://")) || r.method == "CONNECT", r.method + " " + r.target);
    const std::string host = host_of(r.method == "CONNECT" ? r.target : r.header("Host").value_or(""));
    if (host != "fuzz.test") {
      FUZZ_CHECK(!r.header("Authorization") && !r.header("Cookie"), "credentials sent to " + host);
    }
  }
  return 0;
}
