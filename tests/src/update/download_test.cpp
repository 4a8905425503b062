// Download and verification: against the scripted stand-in for every answer, and end to end
// over loopback with the real client and signatures made by the minisign tool.
#include "src/update/download.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/common/temp_dir.hpp"
#include "tests/src/update/scripted_http.hpp"
#include "tests/src/update/signing.hpp"
#include "tests/support/http/child_process.hpp"
#include "tests/support/http/loopback_server.hpp"

namespace {

using nlohmann::json;
using namespace velvix::update;
using velvix::testing::Reply;
using velvix::testing::ScriptedHttp;
using velvix::testing::TestKey;

constexpr const char* kUrl = "https://dl.example/Velvix-0.1.7.bin";
// Expected when the signature comes from another TestKey, whose key id is random too. The right
// key over the wrong bytes gives kFailed instead.
constexpr const char* kDifferentKey = "The signature was created with a different key than the one provided";
constexpr const char* kFailed = "The signature verification failed";

std::string text(std::span<const unsigned char> bytes) { return {bytes.begin(), bytes.end()}; }

class Download : public ::testing::Test {
 protected:
  // The transport values are distinctive so that a test can recognise them in the options and
  // headers that reach the client.
  UpdateDescription update(const std::string& signature) const {
    UpdateDescription u;
    u.current_version = "0.1.6";
    u.version = "0.1.7";
    u.download_url = kUrl;
    u.signature = signature;
    u.pubkey = key_.pubkey_base64();
    u.transport.headers = {{"X-Channel", "beta"}};
    u.transport.timeout = std::chrono::milliseconds(30000);
    u.transport.ca_file = "/etc/velvix/ca.pem";
    return u;
  }

  // Runs a download and records the page's DownloadEvent messages.
  support::Result<Bytes> run(const UpdateDescription& u, const DownloadOptions& options = {}) {
    // Tests call run() in loops, so the list has to start empty for it to describe just the latest
    // download.
    events_.clear();
    return download(u, options, http_.factory(), page_progress([this](const json& e) { events_.push_back(e); }));
  }

  TestKey key_;
  ScriptedHttp http_;
  std::vector<json> events_;
};

// The length is passed as json rather than as a number so that nullptr can stand for an unknown
// length, which the page receives as null.
json started(json length) { return {{"event", "Started"}, {"data", {{"contentLength", length}}}}; }
json progress(std::size_t n) { return {{"event", "Progress"}, {"data", {{"chunkLength", n}}}}; }
const json kFinished = {{"event", "Finished"}};

TEST_F(Download, VerifiedBytesAndTheEventsOfThePage) {
  // Both minisign forms must pass: with prehashed the signature covers a 64-byte hash of the data,
  // without it the data itself.
  for (const bool prehashed : {true, false}) {
    http_.replies[kUrl] = Reply{200, {{"Content-Length", "11"}}, {"hel", "lo ", "world"}};
    auto bytes = run(update(key_.sign_base64("hello world", prehashed)));
    ASSERT_TRUE(bytes) << bytes.error().text;
    EXPECT_EQ(text(*bytes), "hello world");
    // Each Progress event carries the size of its own chunk, not a running total: 3 + 3 + 5 gives
    // the announced 11.
    EXPECT_EQ(events_, (std::vector<json>{started(11), progress(3), progress(3), progress(5), kFinished}));
  }
  const auto& seen = http_.seen.back();
  EXPECT_EQ(seen.request.url, kUrl);
  // The configured header stays in front and the Accept header is added after it, since the
  // description gave none.
  EXPECT_EQ(seen.request.headers,
            (std::vector<support::http::Header>{{"X-Channel", "beta"}, {"Accept", "application/octet-stream"}}));
  // The version in the user agent is current_version, not the version being fetched.
  EXPECT_EQ(seen.options.user_agent, "velvix-updater/0.1.6");
  EXPECT_EQ(seen.options.timeout, std::chrono::milliseconds(30000));
  EXPECT_EQ(seen.options.ca_file, "/etc/velvix/ca.pem");
}

// A missing or unreadable length only turns contentLength into null; the download itself still
// succeeds. A leading plus sign is accepted, and the header name matches in lower case as well.
TEST_F(Download, ContentLengthIsOptional) {
  const std::vector<std::pair<std::vector<support::http::Header>, json>> cases = {
      {{}, nullptr},
      {{{"Content-Length", "+5"}}, 5},
      {{{"content-length", "5"}}, 5},
      {{{"Content-Length", "five"}}, nullptr},
  };
  for (const auto& [headers, length] : cases) {
    http_.replies[kUrl] = Reply{200, headers, {"12345"}};
    auto bytes = run(update(key_.sign_base64("12345")));
    ASSERT_TRUE(bytes) << bytes.error().text;
    EXPECT_EQ(events_, (std::vector<json>{started(length), progress(5), kFinished}));
  }
}

// The buffer grows (and moves) while the signature is hashed behind the transfer: no length,
// or a length that is too small.
TEST_F(Download, GrowingBuffersStillVerify) {
  // 9 << 20 is 9,437,184 bytes, which the loop below cuts into 94 full chunks of 100,000 and a
  // last one of 37,184.
  std::string installer(9 << 20, '\0');
  // A fixed seed yields the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(3);
  for (auto& c : installer) c = static_cast<char>(random());
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < installer.size(); at += 100000) chunks.push_back(installer.substr(at, 100000));
  for (const auto& headers : std::vector<std::vector<support::http::Header>>{{}, {{"Content-Length", "1000"}}}) {
    for (const bool prehashed : {true, false}) {
      http_.replies[kUrl] = Reply{200, headers, chunks};
      auto bytes = run(update(key_.sign_base64(installer, prehashed)));
      ASSERT_TRUE(bytes) << bytes.error().text;
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing nine megabytes twice, as
      // EXPECT_EQ would.
      EXPECT_TRUE(text(*bytes) == installer);
      // One Progress for each of the 95 chunks plus Started and Finished makes 97 events.
      EXPECT_EQ(events_.size(), chunks.size() + 2);
    }
  }
}

TEST(Bytes, GrowsMovesAndKeepsItsContent) {
  Bytes a;
  EXPECT_TRUE(a.empty());
  // Reserving nothing on an empty buffer counts as success, not as a failed allocation.
  EXPECT_TRUE(a.reserve(0));
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    // The sizes jump about between 1 and 4000: i = 0 gives 1, i = 1 gives 1 + 7919 % 4000 = 3920.
    // The letter changes with each piece, so a misplaced or lost piece shows up in the comparison.
    const std::string piece(1 + (i * 7919) % 4000, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(a.append(std::span(reinterpret_cast<const unsigned char*>(piece.data()), piece.size())));
    expected += piece;
  }
  EXPECT_EQ(text(a), expected);
  EXPECT_GE(a.capacity(), a.size());
  // Prefaulting covers the whole reserved range, including the part that already holds data, and
  // one byte more than the capacity forces another growth. The comparison after both shows that
  // neither disturbed the content.
  prefault(a.reserved());
  EXPECT_TRUE(a.reserve(a.capacity() + 1));
  EXPECT_EQ(text(a), expected);

  Bytes b = std::move(a);
  EXPECT_EQ(text(b), expected);
  EXPECT_EQ(a.size(), 0u);  // moved from: empty
  Bytes c;
  // Move assignment is a separate path from the move construction above, so it gets its own check.
  c = std::move(b);
  EXPECT_EQ(text(c), expected);

  Bytes huge;
  // No allocation of this size can succeed. The buffer must report that through its result and
  // errno, and stay usable as an empty one.
  EXPECT_FALSE(huge.reserve(SIZE_MAX - 1));
  // errno is read right after the failed call, before later library calls can overwrite it.
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_TRUE(huge.empty());
}

// Started belongs to the first chunk and not to the response head: the head arrives here with a
// length of 0, yet no Started is sent. Verification still runs on the empty body and rejects it.
TEST_F(Download, AnEmptyBodySendsOnlyFinishedAndFailsVerification) {
  http_.replies[kUrl] = Reply{200, {{"Content-Length", "0"}}, {}};
  auto bytes = run(update(key_.sign_base64("the real installer")));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().text, kFailed);
  EXPECT_EQ(events_, std::vector<json>{kFinished});
}

// The message is built from the status code alone, backticks included, and a code without a known
// reason gets a placeholder. The body of the error page must not show up as progress.
TEST_F(Download, RefusedDownloadsNameTheStatus) {
  const std::vector<std::pair<int, std::string>> cases = {
      {404, "`Download request failed with status: 404 Not Found`"},
      {500, "`Download request failed with status: 500 Internal Server Error`"},
      {304, "`Download request failed with status: 304 Not Modified`"},
      {199, "`Download request failed with status: 199 <unknown status code>`"},
  };
  for (const auto& [status, message] : cases) {
    http_.replies[kUrl] = Reply{status, {}, {"<html>error page</html>"}};
    auto bytes = run(update(key_.sign_base64("x")));
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().text, message);
    EXPECT_TRUE(events_.empty());
  }
}

TEST_F(Download, SignatureFailures) {
  const std::string installer = "installer bytes";
  // A second key pair with its own random key id, so its signatures are well formed but do not
  // belong to key_.
  TestKey other;
  // The first four cases are well-formed signatures in both forms, by the wrong key or over the
  // wrong bytes. The others fail while the signature text is being decoded; in the fifth, offset 3
  // is the space after "not".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {other.sign_base64(installer), kDifferentKey},
      {other.sign_base64(installer, false), kDifferentKey},
      {key_.sign_base64("other bytes"), kFailed},
      {key_.sign_base64("other bytes", false), kFailed},
      {"not base64!", "invalid Base64 character at offset 3"},
      {"//79/A==",
       "The signature //79/A== could not be decoded, please check if it is a valid base64 string. The signature must be "
       "the contents of the `.sig` file generated by the packaging tool, as a string."},
      {"", "Invalid encoding in minisign data"},
  };
  for (const auto& [signature, message] : cases) {
    http_.replies[kUrl] = Reply{200, {}, {installer}};
    auto bytes = run(update(signature));
    ASSERT_FALSE(bytes) << signature;
    EXPECT_EQ(bytes.error().text, message) << signature;
    // The whole download happened before verification said no.
    EXPECT_EQ(events_.back(), kFinished);
  }
  // Signature and bytes are good here, so the public key is the only thing left that can fail.
  auto u = update(key_.sign_base64(installer));
  u.pubkey = "bm90IGEga2V5";  // "not a key"
  http_.replies[kUrl] = Reply{200, {}, {installer}};
  auto bytes = run(u);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().text, "Invalid encoding in minisign data");
}

TEST_F(Download, TransferFailuresCarryTheClientsText) {
  // Seven of the 100 announced bytes arrive, which leaves the 93 in the text. Finished must be
  // absent from the events below, because the page would take it for a complete download.
  http_.replies[kUrl] = Reply{200, {{"Content-Length", "100"}}, {"partial"}, std::nullopt, "transfer closed with 93 bytes remaining to read"};
  auto broken = run(update(key_.sign_base64("x")));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text, "transfer closed with 93 bytes remaining to read");
  EXPECT_EQ(events_, (std::vector<json>{started(100), progress(7)}));

  http_.replies.clear();
  auto unreachable = run(update(key_.sign_base64("x")));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().text, std::string("Could not resolve host: ") + kUrl);
  EXPECT_TRUE(events_.empty());

  // The factory fails before it looks at any reply. The setting stays on for the rest of the test,
  // so this case comes last.
  http_.factory_error = "the HTTP client could not be created";
  auto no_client = run(update(key_.sign_base64("x")));
  ASSERT_FALSE(no_client);
  EXPECT_EQ(no_client.error().text, "the HTTP client could not be created");
}

TEST_F(Download, PerCallHeadersAndTimeoutReplaceTheDescriptions) {
  http_.replies[kUrl] = Reply{200, {}, {"abc"}};
  auto bytes = run(update(key_.sign_base64("abc")),
                   {.headers = std::vector<std::pair<std::string, std::string>>{{"ACCEPT", "*/*"}, {"X-Token", "t"}},
                    .timeout = std::chrono::milliseconds(5)});
  ASSERT_TRUE(bytes) << bytes.error().text;
  EXPECT_EQ(http_.seen.back().request.headers, (std::vector<support::http::Header>{{"ACCEPT", "*/*"}, {"X-Token", "t"}}));
  EXPECT_EQ(http_.seen.back().options.timeout, std::chrono::milliseconds(5));

  // A space is not allowed in a header name, and a line break in a value would start a second
  // header line. The reply for kUrl is still in place, so an accepted header would let the
  // download succeed and fail the test.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> bad = {
      {{"X Y", "v"}, "invalid HTTP header name"},
      {{"X", "v\r\nY: z"}, "failed to parse header value"},
      {{"Proxy-Authorization", "Basic eA=="}, "the header `Proxy-Authorization` is set by the HTTP client and cannot be given"}};
  for (const auto& [header, message] : bad) {
    auto refused = run(update(key_.sign_base64("abc")), {.headers = std::vector{header}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, message);
  }
}

// verify() gives the same error texts without a transfer around it. In the last line the signature
// is good, so offset 0 refers to the public key.
TEST_F(Download, VerifyOnItsOwn) {
  const std::string data = "payload";
  const auto span = std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EXPECT_TRUE(verify(span, key_.sign_base64(data), key_.pubkey_base64()));
  EXPECT_TRUE(verify(span, key_.sign_base64(data, false), key_.pubkey_base64()));
  EXPECT_EQ(verify(span, TestKey().sign_base64(data), key_.pubkey_base64()).error().text, kDifferentKey);
  EXPECT_EQ(verify(span, key_.sign_base64("other"), key_.pubkey_base64()).error().text, kFailed);
  EXPECT_EQ(verify(span, key_.sign_base64(data), "%%%%").error().text, "invalid Base64 character at offset 0");
}

// End to end over loopback: the real HTTP client, signatures by the minisign tool with the
// key pair the build generated.
class DownloadLoopback : public ::testing::Test {
 protected:
  // Binary mode returns the bytes unchanged, and the key and signature files must be encoded
  // exactly as they are.
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string b64(const std::string& s) {
    return support::base64::encode(std::span(reinterpret_cast<const unsigned char*>(s.data()), s.size()));
  }

  // Signs `data` with the build's test key; `legacy` makes the plain "Ed" form.
  std::string sign(const std::string& data, bool legacy) {
    const auto file = dir_.path() / "installer";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before minisign opens it.
    std::ofstream(file, std::ios::binary) << data;
    // The explicit output path tells the read below where to find the signature. Each call
    // overwrites the files of the previous one.
    std::vector<std::string> args = {"minisign", "-S", "-s", std::string(VELVIX_TEST_KEY_DIR) + "/velvix-test.key", "-m", file.string(),
                                     "-x", (dir_.path() / "installer.minisig").string()};
    if (legacy) args.push_back("-l");
    // An ASSERT cannot be used in a function that returns a value, so a failing tool is recorded
    // and the function carries on.
    EXPECT_EQ(velvix::testing::run_tool(args), 0);
    return b64(read(dir_.path() / "installer.minisig"));
  }

  UpdateDescription update(const std::string& url, const std::string& signature) {
    UpdateDescription u;
    u.current_version = "0.1.6";
    u.version = "0.1.7";
    u.download_url = url;
    u.signature = signature;
    // This must be the public half of the key that sign() uses. The whole file is encoded, comment
    // line included, the same form TestKey produces.
    u.pubkey = b64(read(std::string(VELVIX_TEST_KEY_DIR) + "/velvix-test.pub"));
    return u;
  }

  velvix::testing::TempDir dir_;
};

TEST_F(DownloadLoopback, RealClientAndMinisignToolSignatures) {
  std::string installer(24 << 20, '\0');  // large enough to be prefaulted on another thread
  std::mt19937 random(7);
  for (auto& c : installer) c = static_cast<char>(random());
  // The handler uses installer by reference, so installer is declared first and outlives the
  // server.
  velvix::testing::LoopbackHttpServer server([&](const velvix::testing::HttpRequest& req, velvix::testing::HttpConnection& c) {
    if (req.target == "/installer") c.respond(200, "OK", installer);
    if (req.target == "/missing") c.respond(404, "Not Found", "gone");
    // Announces 10^18 bytes and sends five. No buffer of that size can be had, but the error
    // expected below is still the one about the short transfer.
    if (req.target == "/liar") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000\r\nConnection: close\r\n\r\nshort");
    }
  });
  for (const bool legacy : {false, true}) {
    std::size_t chunks = 0, finished = 0, total = 0;
    Progress progress{[&](std::size_t n, std::optional<std::uint64_t> length) {
                        ++chunks;
                        total += n;
                        // The announced length is handed over again with every chunk, not just
                        // with the first.
                        EXPECT_EQ(length, installer.size());
                      },
                      [&] { ++finished; }};
    auto bytes = download(update(server.url("/installer"), sign(installer, legacy)), {}, support::http::default_factory(), progress);
    ASSERT_TRUE(bytes) << bytes.error().text;
    EXPECT_EQ(text(*bytes), installer);
    // More than one chunk shows that the body was really delivered in pieces.
    EXPECT_GT(chunks, 1u);
    EXPECT_EQ(total, installer.size());
    EXPECT_EQ(finished, 1u);
  }
  const auto requests = server.requests();
  EXPECT_EQ(requests.back().header("Accept"), "application/octet-stream");
  EXPECT_EQ(requests.back().header("User-Agent"), "velvix-updater/0.1.6");

  auto missing = download(update(server.url("/missing"), sign(installer, false)), {}, support::http::default_factory());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "`Download request failed with status: 404 Not Found`");

  auto liar = download(update(server.url("/liar"), sign(installer, false)), {}, support::http::default_factory());
  ASSERT_FALSE(liar);
  // Only the fixed part of the client's message is compared, not the byte count in it.
  EXPECT_NE(liar.error().text.find("bytes remaining"), std::string::npos) << liar.error().text;
}

// The server sends 15 of 1,000,000 bytes and then holds the connection open, so the transfer
// cannot finish by itself. The first chunk raises the flag, which means the cancellation hits a
// transfer already under way.
TEST_F(DownloadLoopback, CancellingAStalledDownload) {
  velvix::testing::LoopbackHttpServer server([&](const velvix::testing::HttpRequest&, velvix::testing::HttpConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nthe first bytes");
    c.wait_for_close();
  });
  std::atomic<bool> quit = false;
  Progress progress{[&](std::size_t, std::optional<std::uint64_t>) { quit = true; }, {}};
  // The signature over "x" never matters, because the call ends before there is anything to
  // verify.
  auto bytes = download(update(server.url("/stall"), sign("x", false)), {}, support::http::default_factory(), progress, &quit);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().text, "request cancelled");
}

}  // namespace
