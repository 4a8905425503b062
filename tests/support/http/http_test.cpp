// The libsoup client against a scripted loopback server (and an HTTPS helper with a test CA);
// no test touches the internet.
#include "support/http/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/glib/owned.hpp"
#include "support/http/tls_verdict.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/support/http/child_process.hpp"
#include "tests/support/http/loopback_server.hpp"
#include "tests/support/http/test_ca.hpp"

namespace {

namespace http = support::http;
using velvix::testing::HttpConnection;
using velvix::testing::HttpRequest;
using velvix::testing::LoopbackHttpServer;

// The expected texts pin current registry names, such as "Content Too Large" for 413 and
// "Unprocessable Content" for 422. A code with no entry, whether inside the usual range like 299
// or beyond it like 999, still keeps its number and gets the placeholder.
TEST(HttpStatus, ReasonPhrasesComeFromTheRegistry) {
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {301, "301 Moved Permanently"},
      {404, "404 Not Found"},
      {413, "413 Content Too Large"},
      {422, "422 Unprocessable Content"},
      {500, "500 Internal Server Error"},
      {511, "511 Network Authentication Required"},
      {299, "299 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(http::status_text(status), text) << status;
  // The bare phrase has no placeholder: a code that is not a status gives an empty string, and a
  // negative one must be handled as unknown rather than used as an index.
  EXPECT_EQ(http::reason_phrase(0), "");
  EXPECT_EQ(http::reason_phrase(-404), "");
}

// Blanks around the number and one leading plus are accepted, and nothing else.
// 18446744073709551615 is the largest 64-bit value; one more must give no length instead of
// wrapping round to 0, which would read as an empty body.
TEST(HttpStatus, ContentLengthTakesAnOptionalPlus) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0", 0},
      {"5", 5},
      {"+5", 5},
      {" 7\t", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"-5", std::nullopt},
      {"5a", std::nullopt},
      {"5 5", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(http::parse_content_length(text), value) << text;
}

TEST(HttpStatus, HeaderNamesAndValues) {
  // The last name runs through the punctuation that HTTP allows in a token. Spaces, colons, line
  // breaks, brackets and non-ASCII letters are what the next list refuses.
  for (const char* name : {"Accept", "X-Custom_1", "a!#$%&'*+-.^_`|~z"}) EXPECT_TRUE(http::is_valid_header_name(name)) << name;
  for (const char* name : {"", "Bad Name", "Bad:Name", "Bad\r\nName", "Ünicode", "(x)"}) {
    EXPECT_FALSE(http::is_valid_header_name(name)) << name;
  }
  // Values are looser than names: empty text, tabs and bytes above 0x7F, here "été" in UTF-8, all
  // pass.
  for (const char* value : {"", "text/plain; q=0.5", "tab\there", "\xc3\xa9t\xc3\xa9"}) {
    EXPECT_TRUE(http::is_valid_header_value(value)) << value;
  }
  // The explicit length of 5 keeps the NUL and the x after it. Built from the bare literal, the
  // string would end at "nul" and be a valid value, so the case would test nothing.
  for (std::string value : {std::string("a\r\nInjected: 1"), std::string("nul\0x", 5), std::string("del\x7f")}) {
    EXPECT_FALSE(http::is_valid_header_value(value));
  }
}

// Headers that frame the message or address the target are the client's alone.
TEST(HttpStatus, ReservedHeadersAreRefusedByName) {
  // Matching ignores case and takes whole names, plus everything that starts with "Proxy-". That
  // is why "Proxy-" itself is refused while "Proxy", "Hostname" and "X-Host" below are allowed.
  for (const char* name : {"Host", "host", "Content-Length", "Transfer-Encoding", "connection", "TE", "Upgrade",
                           "Proxy-Authorization", "proxy-connection", "Proxy-"}) {
    EXPECT_TRUE(http::is_reserved_header(name)) << name;
    // The value "x" is valid, so the refusal can only come from the name.
    const auto refused = http::check_request_header(name, "x");
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().text, "the header `" + std::string(name) + "` is set by the HTTP client and cannot be given");
  }
  for (const char* name : {"Hostname", "X-Host", "Content-Type", "Proxy", "Trailer", "Authorization", "Cookie"}) {
    EXPECT_FALSE(http::is_reserved_header(name)) << name;
    EXPECT_TRUE(http::check_request_header(name, "x")) << name;
  }
  EXPECT_EQ(http::check_request_header("Bad Name", "x").error().text, "invalid HTTP header name");
  EXPECT_EQ(http::check_request_header("X", "a\nb").error().text, "failed to parse header value");
}

// What a transfer delivered to its sink, in order.
struct Recorder {
  std::vector<std::string> events;
  std::string body;
  std::optional<http::ResponseHead> head;
  // Returned from on_head; false tells the client that the caller does not want the body.
  bool accept_body = true;

  // The callbacks hold a pointer to this Recorder, so it has to stay in place and outlive every
  // transfer that uses the sink.
  http::Sink sink() {
    http::Sink s;
    s.on_head = [this](const http::ResponseHead& h) {
      head = h;
      // Each reported head adds an event, so a client that also reported a redirect hop would show
      // up as a second "head" entry.
      events.push_back("head " + std::to_string(h.status));
      return accept_body;
    };
    s.on_chunk = [this](std::span<const unsigned char> piece) -> support::Result<void> {
      body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      // Neighbouring chunks collapse into one event, because how a body is split depends on the
      // transport. A 3 MiB body in many pieces still records head, chunk, finish.
      if (events.empty() || events.back() != "chunk") events.push_back("chunk");
      return {};
    };
    s.on_finish = [this] { events.push_back("finish"); };
    return s;
  }
};

std::unique_ptr<http::Client> client(http::ClientOptions options = {}) {
  auto made = http::make_client(options);
  EXPECT_TRUE(made) << made.error().text;
  // The client is held by a unique_ptr, which cannot be copied, so it has to be moved out of the
  // result.
  return std::move(*made);
}

TEST(HttpClient, SendsHeadersAndUserAgentAndStreamsTheBody) {
  const std::string big(3 << 20, 'x');  // several chunks
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) {
    c.respond(200, "OK", big, {{"X-Reply", "yes"}, {"Content-Type", "application/octet-stream"}});
  });
  auto c = client({.user_agent = "velvix-updater/0.1.6"});
  Recorder r;
  auto sink = r.sink();
  // X-Empty has an empty value on purpose: it must reach the server as a header that is present
  // but empty, which is checked below apart from one that is absent.
  auto head = c->get({.url = server.url("/file?x=1"), .headers = {{"Accept", "application/octet-stream"}, {"X-Empty", ""}}}, sink);
  ASSERT_TRUE(head) << head.error().text;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->content_length, big.size());
  // The server sent "X-Reply"; finding it as "x-reply" shows that the lookup ignores case.
  EXPECT_EQ(head->header("x-reply"), "yes");
  EXPECT_EQ(r.body, big);
  EXPECT_EQ(r.events, (std::vector<std::string>{"head 200", "chunk", "finish"}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/file?x=1");
  EXPECT_EQ(requests[0].header("User-Agent"), "velvix-updater/0.1.6");
  EXPECT_EQ(requests[0].header("Accept"), "application/octet-stream");
  EXPECT_EQ(requests[0].header("X-Empty"), "");
  // The client must not offer compression: a server that accepted the offer would send a
  // Content-Length counting compressed bytes, which no longer matches the bytes given to the sink.
  EXPECT_EQ(requests[0].header("Accept-Encoding"), std::nullopt);
}

TEST(HttpClient, ContentLengthWithPlusAndChunkedBodies) {
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/plus") {
      // Written by hand so that the plus sign reaches the client unchanged. "+5" must be read as
      // 5, which is exactly the length of "hello".
      c.write("HTTP/1.1 200 OK\r\nContent-Length: +5\r\nConnection: close\r\n\r\nhello");
    } else {
      // Two chunks of 3 and 2 bytes and then the closing zero chunk: "abc" and "de" join to
      // "abcde", with the size lines removed.
      c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    }
  });
  auto c = client();
  auto plus = http::get_all(*c, {.url = server.url("/plus")});
  ASSERT_TRUE(plus) << plus.error().text;
  EXPECT_EQ(plus->head.content_length, 5u);
  EXPECT_EQ(plus->body, "hello");

  auto chunked = http::get_all(*c, {.url = server.url("/chunked")});
  ASSERT_TRUE(chunked) << chunked.error().text;
  // A chunked response declares no total, so the head reports no length, not the 5 bytes that were
  // counted in the end.
  EXPECT_EQ(chunked->head.content_length, std::nullopt);
  EXPECT_EQ(chunked->body, "abcde");
}

TEST(HttpClient, EveryStatusIsAnAnswerAndAnEmptyBodyStillHasAHead) {
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/missing") c.respond(404, "Not Found", "nothing here");
    if (req.target == "/empty") c.write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  });
  auto c = client();
  Recorder missing;
  auto sink = missing.sink();
  auto head = c->get({.url = server.url("/missing")}, sink);
  // A 404 is a successful result carrying a status. Callers must check the status themselves,
  // since an error here means that the transfer failed.
  ASSERT_TRUE(head) << head.error().text;
  EXPECT_EQ(head->status, 404);
  EXPECT_EQ(missing.body, "nothing here");

  Recorder empty;
  auto empty_sink = empty.sink();
  head = c->get({.url = server.url("/empty")}, empty_sink);
  ASSERT_TRUE(head) << head.error().text;
  EXPECT_EQ(head->status, 204);
  // Without a body there is no chunk event, yet on_finish still runs, so a sink can rely on it to
  // complete an empty download.
  EXPECT_EQ(empty.events, (std::vector<std::string>{"head 204", "finish"}));
}

TEST(HttpClient, ADeclinedBodyStopsTheTransferWithoutError) {
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) {
    // Five bytes of a promised million, after which the connection stays open. A client that tried
    // to read the rest of the declined body would hang here.
    c.write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 1000000\r\n\r\nstart");
    c.wait_for_close();
  });
  auto c = client();
  Recorder r;
  r.accept_body = false;
  auto sink = r.sink();
  auto head = c->get({.url = server.url("/")}, sink);
  ASSERT_TRUE(head) << head.error().text;
  EXPECT_EQ(head->status, 500);
  // Declining gives a good result but no on_finish: that callback stands for a body received in
  // full, not just for the end of the call.
  EXPECT_EQ(r.events, (std::vector<std::string>{"head 500"}));
}

TEST(HttpClient, FollowsRedirectsAndReportsOnlyTheFinalResponse) {
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/old") {
      // X-Hop marks the intermediate response, so the test can tell if its headers leak into the
      // final head.
      c.respond(302, "Found", "", {{"Location", "/new"}, {"X-Hop", "first"}});
    } else if (req.target == "/to-file") {
      // The redirect leaves HTTP for a local file. Following it would let a remote server choose a
      // file for the client to read.
      c.respond(302, "Found", "", {{"Location", "file:///etc/passwd"}});
    } else {
      c.respond(200, "OK", "arrived");
    }
  });
  auto c = client();
  auto r = http::get_all(*c, {.url = server.url("/old")});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->head.status, 200);
  EXPECT_EQ(r->body, "arrived");
  EXPECT_EQ(r->head.header("X-Hop"), std::nullopt);

  auto refused = http::get_all(*c, {.url = server.url("/to-file")});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("file"), std::string::npos) << refused.error().text;
  // The same scheme is refused as a starting address, not just as the target of a redirect.
  EXPECT_FALSE(http::get_all(*c, {.url = "file:///etc/hostname"}));
}

TEST(HttpClient, BrokenTransfersFailWithTheClientsText) {
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) {
    // The body is 10 bytes long where 100 were announced, so the error must report 100 - 10 = 90
    // bytes remaining.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly ten..");
  });
  auto c = client();
  Recorder r;
  auto sink = r.sink();
  auto truncated = c->get({.url = server.url("/")}, sink);
  ASSERT_FALSE(truncated);
  EXPECT_NE(truncated.error().text.find("90 bytes remaining"), std::string::npos) << truncated.error().text;
  // The sink may already have received the first bytes, so the missing on_finish is what keeps it
  // from taking a cut-off body for a complete one.
  EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "finish"), 0);

  // A port nobody listens on: bind one, then close it.
  std::string refused_url;
  { LoopbackHttpServer gone([](const HttpRequest&, HttpConnection&) {}); refused_url = gone.url("/"); }
  auto refused = http::get_all(*c, {.url = refused_url});
  ASSERT_FALSE(refused);
  // The first letter is left out so that both "Connect" and "connect" match.
  EXPECT_NE(refused.error().text.find("onnect"), std::string::npos) << refused.error().text;

  // The bracket of the IPv6 address is not closed, so the address cannot be parsed. That has to
  // come back as an error with some text, whose wording is not fixed here.
  auto bad_url = http::get_all(*c, {.url = "http://[::1"});
  ASSERT_FALSE(bad_url);
  EXPECT_FALSE(bad_url.error().text.empty());
}

TEST(HttpClient, TimeoutEndsAStalledTransfer) {
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) {
    // Four of 100 bytes arrive, then silence on an open connection. Closing it instead would
    // produce the truncation error rather than the timeout.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nslow");
    c.wait_for_close();
  });
  auto c = client({.timeout = std::chrono::milliseconds(200)});
  auto r = http::get_all(*c, {.url = server.url("/")});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("timed out"), std::string::npos) << r.error().text;
}

// A server that answers nothing, or drips its body, ends the transfer after the stall limit even
// without a total timeout.
TEST(HttpClient, TheStallLimitEndsSilentAndDrippingServers) {
  // Declared before the server, so it still exists while the server, whose handlers read it, is
  // being destroyed.
  std::atomic<bool> stop = false;
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/silent") {
      c.wait_for_close();
    } else if (req.target == "/drip-head") {
      // Header bytes keep arriving but the head never ends. The limit therefore has to run until a
      // complete head is there; restarting it at every byte would let this server hold the client
      // for good.
      c.write("HTTP/1.1 200 OK\r\n");
      while (!stop && c.write("X")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      // One byte every 20 ms is about 75 bytes in 1500 ms, far below the 1024 that the limit asks
      // for, although the connection is never idle for long.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
      while (!stop && c.write("y")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto c = client({.stall_limit = std::chrono::milliseconds(1500)});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/silent", "Operation timed out: no response from the server within 1500 milliseconds"},
      {"/drip-head", "Operation timed out: no response from the server within 1500 milliseconds"},
      {"/drip-body", "Operation too slow: less than 1024 bytes received in the last 1500 milliseconds"},
  };
  for (const auto& [path, text] : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto r = http::get_all(*c, {.url = server.url(path)});
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().text, text);
    // The bound is well above the 1.5 second limit, to leave room for a slow machine while still
    // catching a transfer that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << path;
  }
  stop = true;
}

TEST(HttpClient, RedirectsAreBounded) {
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/loop") {
      c.respond(302, "Found", "", {{"Location", "/loop"}});
    } else if (req.target.starts_with("/hop/")) {
      // "/hop/" is five characters long, so "/hop/10" gives 10. Each answer redirects to one less
      // until "/hop/0" replies, which makes the number in the path the number of redirects.
      const int left = std::stoi(req.target.substr(5));
      if (left == 0) {
        c.respond(200, "OK", "arrived");
      } else {
        c.respond(307, "Temporary Redirect", "", {{"Location", "/hop/" + std::to_string(left - 1)}});
      }
    }
  });
  auto c = client();
  // Exactly ten redirects, the default limit, must still succeed.
  auto ten = http::get_all(*c, {.url = server.url("/hop/10")});
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(ten->body, "arrived");

  // The server's list already holds the requests of the ten-hop chain, so the loop is measured as
  // a difference.
  const auto before = server.requests().size();
  auto loop = http::get_all(*c, {.url = server.url("/loop")});
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().text, "Maximum (10) redirects followed");
  // The first request plus ten followed redirects make 11; the eleventh redirect is received but
  // not followed.
  EXPECT_EQ(server.requests().size() - before, 11u);

  // Three redirects are needed and two are allowed, so the error must quote the configured limit
  // and not the default.
  auto fewer = http::get_all(*client({.max_redirects = 2}), {.url = server.url("/hop/3")});
  ASSERT_FALSE(fewer);
  EXPECT_EQ(fewer.error().text, "Maximum (2) redirects followed");
}

TEST(HttpClient, CancellationStopsTheTransfer) {
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst piece");
    c.wait_for_close();  // stalls until the client gives up
  });
  auto c = client();
  std::atomic<bool> cancel = false;
  http::Sink sink;
  // The flag is raised from inside the transfer, and the server sends nothing more. The client has
  // to notice it while waiting, since no further chunk will arrive to trigger a check.
  sink.on_chunk = [&](std::span<const unsigned char>) -> support::Result<void> {
    cancel = true;  // e.g. the user quits while the download stalls
    return {};
  };
  auto r = c->get({.url = server.url("/"), .cancel = &cancel}, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "request cancelled");

  // Already cancelled: nothing is sent.
  auto none = c->get({.url = server.url("/again"), .cancel = &cancel}, sink);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "request cancelled");
  // The one request is from the first call; the second ended before it reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, CallbackFailuresAndExceptionsEndTheTransfer) {
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) { c.respond(200, "OK", std::string(1 << 20, 'y')); });
  auto c = client();
  http::Sink failing;
  // The callback's own error comes back unchanged, so the caller sees the real cause and not a
  // general transfer failure.
  failing.on_chunk = [](std::span<const unsigned char>) -> support::Result<void> { return support::fail("disk full"); };
  auto r = c->get({.url = server.url("/")}, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "disk full");

  http::Sink throwing;
  // The exception must be caught and turned into an error, because the callback runs beneath a C
  // library whose frames are not made to be unwound.
  throwing.on_chunk = [](std::span<const unsigned char>) -> support::Result<void> { throw std::bad_alloc(); };
  // The same client is used again after a failed transfer, so a failure must not leave it unusable
  // or repeat the earlier "disk full".
  r = c->get({.url = server.url("/")}, throwing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "std::bad_alloc");
}

TEST(HttpClient, RefusesHeadersThatWouldInjectLines) {
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) { c.respond(200, "OK", ""); });
  auto c = client();
  auto bad_name = http::get_all(*c, {.url = server.url("/"), .headers = {{"Bad Name", "x"}}});
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().text, "invalid HTTP header name");
  auto bad_value = http::get_all(*c, {.url = server.url("/"), .headers = {{"X", "a\r\nInjected: yes"}}});
  ASSERT_FALSE(bad_value);
  EXPECT_EQ(bad_value.error().text, "failed to parse header value");
  // An empty request list shows that the headers are checked before anything is sent, not while
  // the message is being written.
  EXPECT_TRUE(server.requests().empty());
}

// Credentials go to the origin they were given for; a redirect to another port or host of the
// same machine is followed without them.
TEST(HttpClient, CredentialsStayWithTheirOrigin) {
  // Declared before the server whose handler refers to it, so it is destroyed after that server.
  LoopbackHttpServer other([&](const HttpRequest&, HttpConnection& c) { c.respond(200, "OK", "other"); });
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/same") c.respond(302, "Found", "", {{"Location", "/final"}});
    if (req.target == "/other-port") c.respond(302, "Found", "", {{"Location", other.url("/final")}});
    if (req.target == "/other-host") {
      // This leads back to the same server and port under the name localhost. The origin is
      // compared by host name, so reaching the same machine is not enough to keep the credentials.
      c.respond(307, "Temporary Redirect", "", {{"Location", "http://localhost:" + std::to_string(server.port()) + "/away"}});
    }
    if (req.target == "/final" || req.target == "/away") c.respond(200, "OK", "arrived");
  });
  const std::vector<http::Header> headers = {{"Authorization", "Bearer secret"}, {"Cookie", "session=1"}, {"X-Plain", "yes"}};
  auto c = client();
  for (const char* path : {"/same", "/other-port", "/other-host"}) {
    auto r = http::get_all(*c, {.url = server.url(path), .headers = headers});
    ASSERT_TRUE(r) << path << ": " << r.error().text;
  }
  // The list is ordered by server and not by time: first everything this server saw, then the
  // requests of the other one.
  std::vector<HttpRequest> seen = server.requests();
  const auto others = other.requests();
  seen.insert(seen.end(), others.begin(), others.end());
  // "/same" and its "/final" keep the credentials, as do the first requests to "/other-port" and
  // "/other-host". "/away" loses them for the changed host, and the last "/final", seen by the
  // other server, for the changed port.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"/same", true}, {"/final", true}, {"/other-port", true}, {"/other-host", true}, {"/away", false}, {"/final", false}};
  // Fatal on a mismatch, because the loop below uses the same index for both lists.
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& [target, credentials] = expected[i];
    SCOPED_TRACE(std::to_string(i) + " " + target);
    EXPECT_EQ(seen[i].target, target);
    EXPECT_EQ(seen[i].header("Authorization").has_value(), credentials);
    EXPECT_EQ(seen[i].header("Cookie").has_value(), credentials);
    // Ordinary headers follow every redirect; just the credentials are held back.
    EXPECT_EQ(seen[i].header("X-Plain"), "yes");
  }
}

TEST(HttpClient, ReservedHeadersAreRefusedBeforeAnythingIsSent) {
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) { c.respond(200, "OK", ""); });
  auto c = client();
  for (const char* name : {"Host", "Content-Length", "Transfer-Encoding", "Connection", "TE", "Upgrade", "Proxy-Authorization"}) {
    // A valid header comes first, so the test also shows that the whole request is refused rather
    // than sent without the reserved header.
    auto r = http::get_all(*c, {.url = server.url("/"), .headers = {{"X-Ok", "1"}, {name, "evil.example"}}});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text, "the header `" + std::string(name) + "` is set by the HTTP client and cannot be given");
  }
  EXPECT_TRUE(server.requests().empty());
}

// A locale whose translations GLib and the C library have: their messages would be German.
class GermanMessages {
 public:
  // The variable alone is not enough: gettext ignores LANGUAGE in the plain C locale, so the
  // locale has to be switched as well. Both are process-wide, which is why the destructor puts
  // them back.
  GermanMessages() {
    // Copied at once, since the pointer from getenv may not survive the setenv that follows. The
    // optional stays empty if the variable was not set.
    if (const char* old = std::getenv("LANGUAGE")) language_ = old;
    ::setenv("LANGUAGE", "de", 1);
    // A null locale just asks for the current setting. The result is copied because the next
    // setlocale call may overwrite it.
    locale_ = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C.UTF-8");
  }
  ~GermanMessages() {
    std::setlocale(LC_ALL, locale_.c_str());
    // A variable that was not set before is removed again; setting it to an empty string would
    // leave a different environment behind.
    if (language_) {
      ::setenv("LANGUAGE", language_->c_str(), 1);
    } else {
      ::unsetenv("LANGUAGE");
    }
  }
  // A copy would restore the process-wide state a second time, possibly over a later change.
  GermanMessages(const GermanMessages&) = delete;
  GermanMessages& operator=(const GermanMessages&) = delete;

 private:
  std::optional<std::string> language_;
  std::string locale_;
};

// A loopback port nobody listens on: bound, then closed.
std::uint16_t closed_port() {
  LoopbackHttpServer gone([](const HttpRequest&, HttpConnection&) {});
  // The port is read into the return value before the server is destroyed, so the number outlives
  // its listener.
  return gone.port();
}

// One English line naming what failed, whatever the locale; through a proxy it names the proxy.
TEST(HttpClient, FailuresNameWhatFailedInEnglish) {
  // Comes first so that the clients are both built and used under the German setting.
  GermanMessages german;
  const std::string port = std::to_string(closed_port());
  // Target and proxy share one closed port, so the word "proxy" in the message is all that tells
  // the first two cases apart. Names ending in .invalid are reserved and do not resolve, which
  // makes the lookup failure repeatable.
  const std::vector<std::pair<http::ClientOptions, std::string>> cases = {
      {{}, "Failed to connect to 127.0.0.1 port " + port + ": Connection refused"},
      {{.proxy = "http://127.0.0.1:" + port}, "Failed to connect to proxy 127.0.0.1 port " + port + ": Connection refused"},
      {{.proxy = "http://proxy.invalid:3128"}, "Could not resolve proxy: proxy.invalid"},
  };
  for (const auto& [options, text] : cases) {
    auto r = http::get_all(*client(options), {.url = "http://127.0.0.1:" + port + "/latest.json"});
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text, text);
  }
  auto unresolved = http::get_all(*client({.no_proxy = true}), {.url = "http://updates.invalid/latest.json"});
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().text, "Could not resolve host: updates.invalid");
}

TEST(HttpClient, ProxyCarriesEveryRequestUnlessNoProxyIsSet) {
  LoopbackHttpServer proxy([&](const HttpRequest&, HttpConnection& c) { c.respond(200, "OK", "via proxy"); });
  auto through = client({.proxy = proxy.url("")});
  // The host does not resolve, so an answer proves that the request went through the proxy and
  // that the name was not looked up locally first.
  auto r = http::get_all(*through, {.url = "http://updates.invalid/latest.json"});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->body, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A proxy needs the complete address in the request line, whereas a server contacted directly
  // gets just the path.
  EXPECT_EQ(proxy.requests()[0].target, "http://updates.invalid/latest.json");

  // With both options given, no_proxy wins: the request fails on the unresolvable host and the
  // proxy's count stays at 1.
  auto direct = client({.proxy = proxy.url(""), .no_proxy = true});
  EXPECT_FALSE(http::get_all(*direct, {.url = "http://updates.invalid/latest.json"}));
  EXPECT_EQ(proxy.requests().size(), 1u);
}

// TLS against a Python HTTPS helper whose certificate comes from a CA made for this test.
class HttpTls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The certificates have to exist first, because the helper is started with the paths of their
    // files.
    ca_ = velvix::testing::make_test_ca(dir_.path());
    server_ = std::make_unique<velvix::testing::HelperProcess>(std::vector<std::string>{
        "/usr/bin/python3", std::string(VELVIX_SOURCE_DIR) + "/tests/support/http/tls_server.py", ca_.server_pem.string(),
        ca_.server_key.string()});
    // The helper's constructor waits for this line, so the port is known once it returns. The line
    // is empty if the helper ended without printing, which the check below reports.
    port_ = server_->first_line();
    ASSERT_FALSE(port_.empty());
  }

  // Each call builds its own client, so trust settings and open connections do not carry over from
  // one fetch to the next.
  support::Result<http::Response> fetch(const std::string& host, http::ClientOptions options) {
    return http::get_all(*client(std::move(options)), {.url = "https://" + host + ":" + port_ + "/"});
  }

  // Declared first and so destroyed last: the helper using the certificates is stopped and waited
  // for before the directory object goes.
  velvix::testing::TempDir dir_;
  velvix::testing::TestCa ca_;
  // Held by pointer because constructing a HelperProcess starts it, and that has to wait until
  // SetUp has made the certificates.
  std::unique_ptr<velvix::testing::HelperProcess> server_;
  std::string port_;
};

TEST_F(HttpTls, TrustsOnlyTheGivenCaAndChecksTheHostName) {
  auto trusted = fetch("localhost", {.ca_file = ca_.ca_pem.string()});
  ASSERT_TRUE(trusted) << trusted.error().text;
  EXPECT_EQ(trusted->body, "tls ok");

  // The same server and name without the CA file: the default trust does not include a CA made for
  // this test, so the certificate is refused.
  auto system_store = fetch("localhost", {});
  ASSERT_FALSE(system_store);
  EXPECT_NE(system_store.error().text.find("certificate"), std::string::npos) << system_store.error().text;

  // The CA is trusted and the server is the same, but the certificate does not cover this address,
  // so the name check alone must refuse it.
  auto wrong_host = fetch("127.0.0.1", {.ca_file = ca_.ca_pem.string()});
  ASSERT_FALSE(wrong_host);
  EXPECT_NE(wrong_host.error().text.find("127.0.0.1"), std::string::npos) << wrong_host.error().text;
}

TEST_F(HttpTls, DangerousOptionsSwitchOffOnlyTheirOwnCheck) {
  // No CA is given while the host name is right, so the certificate check is the one that this
  // option has to switch off.
  auto any_cert = fetch("localhost", {.dangerous_accept_invalid_certs = true});
  ASSERT_TRUE(any_cert) << any_cert.error().text;

  // The reverse case: the certificate is trusted through the CA file, and just the name is wrong.
  auto any_host = fetch("127.0.0.1", {.ca_file = ca_.ca_pem.string(), .dangerous_accept_invalid_hostnames = true});
  ASSERT_TRUE(any_host) << any_host.error().text;

  // Accepting any host name still needs a trusted certificate.
  EXPECT_FALSE(fetch("127.0.0.1", {.dangerous_accept_invalid_hostnames = true}));
}

// A handshake reported over a stream that holds no TLS session proves nothing about the peer:
// for an https address it is a refusal, whatever the dangerous options say; for http there is
// no handshake to check.
TEST(HttpTlsVerdict, AnHttpsConnectionWithoutTlsIsRefused) {
  auto input = support::glib::Object<GInputStream>::adopt(g_memory_input_stream_new());
  auto output = support::glib::Object<GOutputStream>::adopt(g_memory_output_stream_new_resizable());
  // Two memory streams joined into one make a valid GIOStream that is not a TLS connection. The
  // joined stream takes its own references, so each handle here still drops just its own.
  auto plain = support::glib::Object<GIOStream>::adopt(g_simple_io_stream_new(input.get(), output.get()));
  for (const bool dangerous : {false, true}) {
    for (const char* address : {"https://localhost:3443/latest.json", "http://localhost:3000/"}) {
      SCOPED_TRACE(std::string(address) + (dangerous ? " accepting invalid certificates" : ""));
      support::glib::Unique<GUri> uri(g_uri_parse(address, G_URI_FLAGS_NONE, nullptr));
      auto cancellable = support::glib::Object<GCancellable>::adopt(g_cancellable_new());
      // The verdict is given raw pointers, so the handles that own the address and the cancellable
      // are declared before it and outlive it.
      http::detail::TlsVerdict verdict{.accept_invalid_certs = dangerous, .uri = uri.get(), .cancellable = cancellable.get()};
      http::detail::check_handshake(verdict, plain.get());
      const bool https = std::string_view(address).starts_with("https:");
      EXPECT_EQ(verdict.refusing(), https);
      // Cancelling is how a refusal stops the request, so for https it must happen together with
      // the verdict, and for http not at all.
      EXPECT_EQ(g_cancellable_is_cancelled(cancellable.get()), https);
      if (https) {
        EXPECT_EQ(verdict.text(), "SSL connect error: the connection to localhost is not protected by TLS");
      }
    }
  }
}

}  // namespace
