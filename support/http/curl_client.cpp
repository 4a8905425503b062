// The libcurl client: one easy handle per client, reused for each transfer.
#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <new>

#include "support/http/http.hpp"

namespace support::http {
namespace {

constexpr std::string_view kCancelled = "request cancelled";
// A long, because curl_easy_setopt is variadic and reads numeric options as long; an int would be
// passed with the wrong type.
constexpr long kMaxRedirects = 10;
constexpr long kBufferSize = 256 * 1024;  // fewer, larger chunks for big downloads

bool curl_ready() {
  // The function-local static runs the global initialisation once, even when several threads make
  // their first client together, and keeps a failure for all later callers.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// What one transfer's callbacks share. Callbacks never let an exception reach libcurl.
struct Transfer {
  CURL* easy = nullptr;
  Sink* sink = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  ResponseHead head;
  bool head_delivered = false;
  bool declined = false;
  bool cancelled = false;
  std::optional<Error> error;  // a callback's failure

  bool is_cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

  // Delivers the head once; false when the sink declines the body.
  bool deliver_head() {
    // The first body chunk brings the head, or get() itself when the body is empty. Later calls
    // only repeat the sink's answer.
    if (head_delivered) return !declined;
    // Set before the sink runs, so on_head is not called a second time even when it throws.
    head_delivered = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    if (const auto length = head.header("Content-Length")) head.content_length = parse_content_length(*length);
    // A sink without on_head accepts the body.
    declined = sink->on_head && !sink->on_head(head);
    return !declined;
  }
};

void fail_with_exception(Transfer& t) {
  try {
    // Rethrows the exception being handled to find its type, so this may only be called from
    // inside a catch block; elsewhere it would terminate the program.
    throw;
  } catch (const std::exception& e) {
    t.error = Error{e.what()};
  } catch (...) {
    t.error = Error{"unknown failure in a transfer callback"};
  }
}

// libcurl hands over header lines with their line ending, so CR and LF are stripped along with the
// blanks.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  try {
    const std::string_view line(data, n);
    // Each response starts with a status line. After a 302 and then a 200, only the headers of the
    // 200 remain. The blank line that closes a head has no colon and is skipped.
    if (line.starts_with("HTTP/")) {
      t.head.headers.clear();  // a new response (redirect, 1xx): only the final one counts
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      t.head.headers.push_back(Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
  } catch (...) {
    fail_with_exception(t);
    // A count other than n makes libcurl stop with a write error; get() then reports t.error in
    // place of that code.
    return 0;
  }
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  try {
    if (t.is_cancelled()) {
      t.cancelled = true;
      return 0;
    }
    // Returning 0 aborts the transfer, but get() finds declined set and still succeeds with the
    // head.
    if (!t.deliver_head()) return 0;
    if (t.sink->on_chunk) {
      auto ok = t.sink->on_chunk(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(data), n));
      if (!ok) {
        t.error = std::move(ok.error());
        return 0;
      }
    }
  } catch (...) {
    fail_with_exception(t);
    return 0;
  }
  return n;
}

// libcurl also calls this while no data moves, roughly once a second, so a cancel is noticed
// during a stall. A non-zero result aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.is_cancelled()) {
    t.cancelled = true;
    return 1;
  }
  return 0;
}

class CurlClient final : public Client {
 public:
  CurlClient(EasyHandle easy, ClientOptions options) : easy_(std::move(easy)), options_(std::move(options)) {}

  Result<ResponseHead> get(const Request& request, Sink& sink) override {
    CURL* easy = easy_.get();
    // Drops the previous request's options, among them pointers to a Transfer and a header list
    // that died with that call. Open connections survive the reset. The client's own settings do
    // not, so configure() has to follow.
    curl_easy_reset(easy);
    if (auto ok = configure(easy); !ok) return std::unexpected(ok.error());

    HeaderList headers;
    for (const auto& h : request.headers) {
      if (!is_valid_header_name(h.name)) return fail("invalid HTTP header name");
      if (!is_valid_header_value(h.value)) return fail("failed to parse header value");
      // libcurl drops "Name:" (it means "remove"); "Name;" sends the header with an empty value.
      const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      // On failure libcurl leaves the old list untouched, and `headers` still owns and frees it.
      if (grown == nullptr) return fail("out of memory");
      static_cast<void>(headers.release());  // `grown` is the same list, or its first node
      headers.reset(grown);
    }

    // The callbacks hold a pointer to this local, which works because curl_easy_perform blocks
    // until the last callback has returned.
    Transfer t;
    t.easy = easy;
    t.sink = &sink;
    t.cancel = request.cancel;
    char error_buffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    // Progress reporting is off by default, and on_progress would then never be called.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);

    if (t.is_cancelled()) return fail(std::string(kCancelled));
    const CURLcode code = curl_easy_perform(easy);
    // The buffer is a local of this call, so the handle must not keep its address.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

    // A callback that stops the transfer also makes libcurl return a general error code, so the
    // recorded causes are looked at before `code`.
    if (t.cancelled) return fail(std::string(kCancelled));
    if (t.error) return std::unexpected(std::move(*t.error));
    if (t.declined) return std::move(t.head);
    if (code != CURLE_OK) {
      // libcurl does not fill the buffer for every failure; the general text for the code steps in
      // when it is empty.
      const std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
      return fail(detail);
    }
    try {
      // An empty body may never reach on_write, so the head is delivered here, ahead of on_finish.
      // After a body with data this only repeats the sink's answer.
      if (!t.deliver_head()) return std::move(t.head);
      if (sink.on_finish) sink.on_finish();
    } catch (...) {
      fail_with_exception(t);
      return std::unexpected(std::move(*t.error));
    }
    return std::move(t.head);
  }

 private:
  Result<void> configure(CURL* easy) const {
    const auto set_ok = [](CURLcode c) { return c == CURLE_OK; };
    // The chain stops at the first refused option, so a libcurl that lacks the protocol limits
    // fails the request and does not run without them. NOSIGNAL keeps libcurl from using signals
    // for timeouts, which matters in a threaded program.
    bool ok = set_ok(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L)) &&
              set_ok(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https")) &&
              set_ok(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https")) &&
              set_ok(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L)) &&
              set_ok(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects)) &&
              set_ok(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize)) &&
              set_ok(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, options_.dangerous_accept_invalid_certs ? 0L : 1L)) &&
              set_ok(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, options_.dangerous_accept_invalid_hostnames ? 0L : 2L));
    if (ok && !options_.user_agent.empty()) ok = set_ok(curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str()));
    if (ok && !options_.ca_file.empty()) ok = set_ok(curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_file.c_str()));
    if (ok && options_.timeout) {
      // libcurl reads 0 as no limit, so a timeout of zero or less is raised to 1 ms.
      ok = set_ok(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(options_.timeout->count()))));
    }
    if (ok && options_.no_proxy) {
      // An empty string also turns off proxies named in environment variables; leaving the option
      // unset would let libcurl use them.
      ok = set_ok(curl_easy_setopt(easy, CURLOPT_PROXY, ""));
    } else if (ok && options_.proxy) {
      ok = set_ok(curl_easy_setopt(easy, CURLOPT_PROXY, options_.proxy->c_str()));
    }
    if (!ok) return fail("the HTTP client could not be configured");
    return {};
  }

  EasyHandle easy_;
  ClientOptions options_;
};

}  // namespace

Result<std::unique_ptr<Client>> make_client(const ClientOptions& options) {
  // Must come before curl_easy_init, which would otherwise run the global initialisation by
  // itself.
  if (!curl_ready()) return fail("the HTTP client library could not be initialised");
  EasyHandle easy(curl_easy_init());
  if (!easy) return fail("the HTTP client could not be created");
  return std::make_unique<CurlClient>(std::move(easy), options);
}

ClientFactory curl_factory() {
  return [](const ClientOptions& options) { return make_client(options); };
}

}  // namespace support::http
