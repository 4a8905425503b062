// The libsoup client. Every get() makes its own main context (pushed as the thread's default),
// session and message, and uses libsoup's blocking API on the calling thread, so a client may
// be used from any worker. A watchdog thread beside the transfer cancels it when the caller
// cancels, when the whole-transfer timeout passes, when no response head arrived within the
// stall limit, or when the body slows below the least rate.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "support/glib/owned.hpp"
#include "support/http/http.hpp"
#include "support/http/tls_verdict.hpp"

namespace support::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kCancelled = "request cancelled";
constexpr std::size_t kBufferSize = 256 * 1024;  // fewer, larger chunks for big downloads
// A body that brings fewer bytes than this within one stall period counts as stalled.
constexpr std::uint64_t kLeastBytesPerPeriod = 1024;

namespace glib = support::glib;
using UriPtr = glib::Unique<GUri>;

// A main context of its own, the thread's default while the transfer runs.
class OwnContext {
 public:
  // Pushed before the session is created, so the session's work is attached to this context and
  // not to one another thread may be running. The pop must happen on the same thread, and the
  // context is released only after it.
  OwnContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_.get()); }
  ~OwnContext() { g_main_context_pop_thread_default(context_.get()); }
  OwnContext(const OwnContext&) = delete;
  OwnContext& operator=(const OwnContext&) = delete;

 private:
  glib::Unique<GMainContext> context_;
};

bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::string text_of(const GError* error) { return error != nullptr && error->message != nullptr ? error->message : "unknown error"; }

// Why the watchdog cancelled a transfer.
enum class Reason { none, cancelled, timeout, no_response, stalled };

// Only a cancellation by the caller gets its own error kind; timeouts and stalls count as ordinary
// failures.
support::ErrorKind kind_of(Reason r) { return r == Reason::cancelled ? support::ErrorKind::cancelled : support::ErrorKind::other; }

// Watches one transfer from a thread of its own; ends it by cancelling its GCancellable.
class Watchdog {
 public:
  // The cancellable and the cancel flag are borrowed and must outlive this object, since the
  // thread reads both until the destructor has joined it.
  Watchdog(GCancellable* cancellable, const std::atomic<bool>* cancel, std::optional<milliseconds> timeout,
           milliseconds stall_limit)
      : cancellable_(cancellable), cancel_(cancel), timeout_(timeout), stall_limit_(stall_limit), start_(Clock::now()) {
    window_start_ = start_;
    // Started last, when each field that run() reads has its value, window_start_ included.
    thread_ = std::thread([this] { run(); });
  }
  ~Watchdog() {
    {
      // done_ changes under the mutex so that the thread cannot miss the wake-up between testing
      // it and starting to wait. The notification spares the destructor the rest of a wait of up
      // to 250 ms.
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // A new request of the transfer (a redirect's) gets its own wait for a head.
  void request_sent() {
    std::lock_guard lock(mutex_);
    // Only the stall window starts again; start_ stays, so the whole-transfer timeout spans all
    // redirects. window_bytes_ can keep its old value because it is not looked at until
    // head_arrived() has cleared it.
    head_arrived_ = false;
    window_start_ = Clock::now();
  }
  void head_arrived() {
    std::lock_guard lock(mutex_);
    head_arrived_ = true;
    window_start_ = Clock::now();
    window_bytes_ = 0;
  }
  void bytes_arrived(std::size_t n) {
    std::lock_guard lock(mutex_);
    window_bytes_ += n;
    total_bytes_ += n;
  }
  Reason reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
  }
  milliseconds elapsed() const { return std::chrono::duration_cast<milliseconds>(Clock::now() - start_); }

 private:
  // Holds the mutex except while waiting. Each round tests the caller's flag first, then the
  // whole-transfer timeout, then the stall window, so when several apply at once the earlier one
  // in that order is reported. A spurious wake-up only causes another look.
  void run() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      const auto now = Clock::now();
      Reason reason = Reason::none;
      if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) {
        reason = Reason::cancelled;
      } else if (timeout_ && now - start_ >= *timeout_) {
        reason = Reason::timeout;
      } else if (now - window_start_ >= stall_limit_) {
        if (!head_arrived_) {
          reason = Reason::no_response;
        } else if (window_bytes_ < kLeastBytesPerPeriod) {
          reason = Reason::stalled;
        } else {
          // Windows follow one another and do not slide. With a 30 s limit, a body that brings
          // 2000 bytes in the first second and then nothing passes the check at 30 s and is ended
          // at 60 s.
          window_start_ = now;
          window_bytes_ = 0;
        }
      }
      if (reason != Reason::none) {
        // The reason is stored before cancelling, and the lock is held across both, so the
        // transfer thread finds it when its blocking call fails. Handlers of the cancellable run
        // on this thread inside the call and must not call back into the watchdog, whose mutex is
        // taken.
        reason_ = reason;
        g_cancellable_cancel(cancellable_);
        return;
      }
      // The caller's flag has no way to wake this thread, hence a look every 250 ms; a nearer
      // deadline shortens the wait, so a 200 ms timeout is noticed at about 200 ms. Window starts
      // set meanwhile only move the stall deadline later, so those methods need not notify.
      auto next = now + milliseconds(250);
      if (timeout_) next = std::min(next, start_ + *timeout_);
      next = std::min(next, window_start_ + stall_limit_);
      wake_.wait_until(lock, next);
    }
  }

  GCancellable* cancellable_;
  const std::atomic<bool>* cancel_;
  std::optional<milliseconds> timeout_;
  milliseconds stall_limit_;
  Clock::time_point start_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Clock::time_point window_start_;
  std::uint64_t window_bytes_ = 0;
  std::uint64_t total_bytes_ = 0;
  bool head_arrived_ = false;
  bool done_ = false;
  Reason reason_ = Reason::none;
  // Declared after the state the thread uses, so that state is constructed before it and destroyed
  // after it.
  std::thread thread_;
};

using detail::TlsVerdict;

// Called by libsoup when a certificate failed verification; TRUE accepts it all the same. The
// refused flags are kept in the verdict because the error of the failed send does not carry them,
// and send_failure looks there first.
gboolean on_accept_certificate(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags errors, gpointer user) {
  auto& v = *static_cast<TlsVerdict*>(user);
  if (v.acceptable(errors)) return TRUE;
  v.refused = errors;
  return FALSE;
}

// Follows the connection's progress while soup_session_send runs. The connected flag later
// separates a peer that could not be reached from one that failed after the connection was made.
void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* stream, gpointer user) {
  auto& v = *static_cast<TlsVerdict*>(user);
  if (event == G_SOCKET_CLIENT_CONNECTED) v.connected = true;
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKED) detail::check_handshake(v, stream);
}

int port_of(GUri* uri) {
  const int port = g_uri_get_port(uri);
  if (port >= 0) return port;
  return std::string_view(g_uri_get_scheme(uri)) == "https" ? 443 : 80;
}

// Scheme, host and port: where credentials may go.
bool same_origin(GUri* a, GUri* b) {
  return equals_ignore_case(g_uri_get_scheme(a), g_uri_get_scheme(b)) &&
         equals_ignore_case(g_uri_get_host(a), g_uri_get_host(b)) && port_of(a) == port_of(b);
}

// The English text of a network or TLS failure. GLib's own messages follow the user's locale
// (and name the host again), so the common failures are told by their codes.
std::string failure_text(const GError* error) {
  if (error == nullptr) return "unknown error";
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return "Connection refused";
      case G_IO_ERROR_HOST_UNREACHABLE: return "No route to host";
      case G_IO_ERROR_NETWORK_UNREACHABLE: return "Network is unreachable";
      case G_IO_ERROR_TIMED_OUT: return "Connection timed out";
      // GIO gives a broken pipe the same code as a closed connection, so both get this text; a
      // separate case for it would not compile.
      case G_IO_ERROR_CONNECTION_CLOSED: return "Connection reset by peer";
      case G_IO_ERROR_NOT_CONNECTED: return "Transport endpoint is not connected";
      case G_IO_ERROR_PERMISSION_DENIED: return "Permission denied";
      case G_IO_ERROR_ADDRESS_IN_USE: return "Address already in use";
      case G_IO_ERROR_PROXY_FAILED: return "the proxy could not reach the server";
      case G_IO_ERROR_PROXY_AUTH_FAILED: return "the proxy refused the credentials";
      case G_IO_ERROR_PROXY_NEED_AUTH: return "the proxy needs credentials";
      case G_IO_ERROR_PROXY_NOT_ALLOWED: return "the proxy refused the connection";
      default: break;
    }
  } else if (error->domain == G_TLS_ERROR) {
    switch (error->code) {
      case G_TLS_ERROR_UNAVAILABLE: return "TLS support is not available";
      case G_TLS_ERROR_NOT_TLS: return "the server did not answer with TLS";
      case G_TLS_ERROR_HANDSHAKE: return "the TLS handshake failed";
      case G_TLS_ERROR_BAD_CERTIFICATE: return "the server's certificate is unacceptable";
      case G_TLS_ERROR_CERTIFICATE_REQUIRED: return "the server asks for a client certificate";
      case G_TLS_ERROR_EOF: return "the TLS connection was closed unexpectedly";
      case G_TLS_ERROR_INAPPROPRIATE_FALLBACK: return "the server refused a protocol fallback";
      default: break;
    }
  }
  // Codes without a fixed text above fall back to GLib's own message, which may be in the user's
  // language.
  return text_of(error);
}

// Holds nothing but its options, which do not change after construction; each get() builds its
// session, context and watchdog on its own stack, so calls share no changing state.
class SoupClient final : public Client {
 public:
  explicit SoupClient(ClientOptions options) : options_(std::move(options)) {}

  Result<ResponseHead> get(const Request& request, Sink& sink) override {
    // Headers are checked before a URI is parsed or a connection opened, so one bad header means
    // nothing is sent. A flag already set ends the call here as well, without starting a watchdog.
    for (const auto& h : request.headers) SUPPORT_TRY(check_request_header(h.name, h.value));
    if (request.cancel != nullptr && request.cancel->load()) return fail(std::string(kCancelled), support::ErrorKind::cancelled);
    // Sink callbacks belong to the caller and may throw. The exception unwinds transfer(), whose
    // handles stop the watchdog and pop the context, and becomes an ordinary error here.
    try {
      return transfer(request, sink);
    } catch (const std::exception& e) {
      return fail(e.what());
    } catch (...) {
      return fail("unknown failure in a transfer callback");
    }
  }

 private:
  Result<UriPtr> parse_uri(const std::string& text, GUri* base) const {
    glib::OutPtr<GError> error;
    UriPtr uri(base != nullptr ? g_uri_parse_relative(base, text.c_str(), G_URI_FLAGS_ENCODED, error.out())
                               : g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, error.out()));
    if (!uri) return fail("URL rejected: " + text_of(error.get()));
    const std::string scheme = g_uri_get_scheme(uri.get());
    if (scheme != "http" && scheme != "https") return fail("Protocol \"" + scheme + "\" not supported");
    if (g_uri_get_host(uri.get()) == nullptr || *g_uri_get_host(uri.get()) == '\0') return fail("URL rejected: No host part in the URL");
    return uri;
  }

  Result<glib::Object<SoupSession>> make_session() const {
    auto session = glib::Object<SoupSession>::adopt(soup_session_new());
    // A new session decodes compressed bodies by default. Decoded bytes would no longer match
    // Content-Length, against which transfer() counts what it receives.
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_SNIFFER);
    if (!options_.user_agent.empty()) soup_session_set_user_agent(session.get(), options_.user_agent.c_str());
    if (!options_.ca_file.empty()) {
      glib::OutPtr<GError> error;
      auto database = glib::Object<GTlsDatabase>::adopt(g_tls_file_database_new(options_.ca_file.c_str(), error.out()));
      if (!database) return fail("error setting certificate file: " + options_.ca_file + ": " + text_of(error.get()));
      soup_session_set_tls_database(session.get(), database.get());
    }
    if (options_.no_proxy) {
      auto direct = glib::Object<GProxyResolver>::adopt(g_simple_proxy_resolver_new(nullptr, nullptr));
      soup_session_set_proxy_resolver(session.get(), direct.get());
    } else if (options_.proxy) {
      auto through = glib::Object<GProxyResolver>::adopt(g_simple_proxy_resolver_new(options_.proxy->c_str(), nullptr));
      soup_session_set_proxy_resolver(session.get(), through.get());
    }
    return session;
  }

  // The failure text of a request that soup_session_send refused. Through a proxy, what could
  // not be resolved or reached is the proxy, and the text names it.
  std::string send_failure(SoupSession* session, const GError* error, const TlsVerdict& verdict, GUri* uri) const {
    // A TLS refusal recorded in the verdict comes first, as it says more than the error the
    // aborted send returns.
    if (verdict.refusing()) return verdict.text();
    const UriPtr proxy = proxy_for(session, uri);
    GUri* peer = proxy ? proxy.get() : uri;
    const std::string host = g_uri_get_host(peer);
    const std::string what = proxy ? "proxy" : "host";
    if (error != nullptr && error->domain == G_RESOLVER_ERROR) return "Could not resolve " + what + ": " + host;
    if (error != nullptr && error->domain == G_TLS_ERROR) return "SSL connect error: " + failure_text(error);
    std::string where = host;
    if (proxy) {
      where = "proxy " + host;
      // The port is named only when the proxy URI states one. port_of knows just the http and
      // https defaults and would report 80 for a SOCKS proxy.
      if (g_uri_get_port(peer) >= 0) where += " port " + std::to_string(g_uri_get_port(peer));
    } else {
      where += " port " + std::to_string(port_of(peer));
    }
    if (!verdict.connected) return "Failed to connect to " + where + ": " + failure_text(error);
    // The four proxy codes are consecutive in GIO's enumeration, so a range test covers them. They
    // mean the proxy itself was reached but did not get through to the server, so the text names
    // both.
    if (proxy && error != nullptr && error->domain == G_IO_ERROR && error->code >= G_IO_ERROR_PROXY_FAILED &&
        error->code <= G_IO_ERROR_PROXY_NOT_ALLOWED) {
      return "Failed to connect to " + std::string(g_uri_get_host(uri)) + " through the " + where + ": " + failure_text(error);
    }
    return "Failure when receiving data from the peer: " + failure_text(error);
  }

  // The proxy the session's resolver picks for `uri`; empty for a direct connection.
  static UriPtr proxy_for(SoupSession* session, GUri* uri) {
    // Repeats the lookup for the error text only. Just the first entry of the answer counts; a
    // failed lookup, an unparsable proxy URI or one without a host is treated as a direct
    // connection.
    GProxyResolver* resolver = soup_session_get_proxy_resolver(session);
    if (resolver == nullptr) return nullptr;
    glib::Unique<char> text(g_uri_to_string(uri));
    glib::Unique<char*> proxies(g_proxy_resolver_lookup(resolver, text.get(), nullptr, nullptr));
    if (!proxies || proxies.get()[0] == nullptr || std::string_view(proxies.get()[0]) == "direct://") return nullptr;
    UriPtr proxy(g_uri_parse(proxies.get()[0], G_URI_FLAGS_NONE, nullptr));
    if (proxy && g_uri_get_host(proxy.get()) == nullptr) proxy.reset();
    return proxy;
  }

  std::string watchdog_text(Reason reason, const Watchdog& watchdog, std::uint64_t received,
                            std::optional<std::uint64_t> length) const {
    switch (reason) {
      case Reason::cancelled:
        return std::string(kCancelled);
      case Reason::timeout: {
        std::string text = "Operation timed out after " + std::to_string(watchdog.elapsed().count()) + " milliseconds with " +
                           std::to_string(received);
        if (length) text += " out of " + std::to_string(*length);
        return text + " bytes received";
      }
      case Reason::no_response:
        return "Operation timed out: no response from the server within " + std::to_string(options_.stall_limit.count()) +
               " milliseconds";
      case Reason::stalled:
        return "Operation too slow: less than " + std::to_string(kLeastBytesPerPeriod) + " bytes received in the last " +
               std::to_string(options_.stall_limit.count()) + " milliseconds";
      case Reason::none:
        break;
    }
    return "request cancelled";
  }

  // Runs the request and its redirects, one loop round for each, until a response is final. The
  // order of the locals matters, as they are destroyed in reverse: the session goes before its
  // context, and the watchdog is joined before the cancellable it points to is released.
  Result<ResponseHead> transfer(const Request& request, Sink& sink) {
    auto first = parse_uri(request.url, nullptr);
    if (!first) return std::unexpected(first.error());
    UriPtr uri = std::move(*first);

    OwnContext context;
    auto session = make_session();
    if (!session) return std::unexpected(session.error());

    auto cancellable = glib::Object<GCancellable>::adopt(g_cancellable_new());
    // The whole-transfer timeout starts counting here, once for all rounds of the loop.
    Watchdog watchdog(cancellable.get(), request.cancel, options_.timeout, options_.stall_limit);

    // Keeps the first URI alive while uri moves on to redirect targets. Each hop is compared with
    // this one and not with the hop before, so a redirect from A to B and back to A carries the
    // credentials again on the last request.
    const UriPtr origin(g_uri_ref(uri.get()));
    // The counter holds the redirects already followed. With max_redirects 10, up to eleven
    // requests are sent and a redirect in the eleventh response fails; with 0 the first redirect
    // fails.
    for (int redirects = 0;; ++redirects) {
      auto message = glib::Object<SoupMessage>::adopt(soup_message_new_from_uri("GET", uri.get()));
      if (!message) return fail("URL rejected: Malformed input to a URL function");
      // libsoup would otherwise follow redirects by itself, past the limit, the https rule and the
      // dropping of credentials below.
      soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
      SoupMessageHeaders* out = soup_message_get_request_headers(message.get());
      const bool at_origin = same_origin(origin.get(), uri.get());
      for (const auto& h : request.headers) {
        // Credentials go only to the origin they were given for: a redirect to another scheme,
        // host or port goes without them.
        if (!at_origin && (equals_ignore_case(h.name, "Authorization") || equals_ignore_case(h.name, "Cookie"))) continue;
        soup_message_headers_append(out, h.name.c_str(), h.value.c_str());
      }
      // Made anew for each request, so what one hop recorded does not colour the failure text of
      // the next. Both handlers must be connected before the send, during which the connection is
      // made.
      TlsVerdict verdict{.accept_invalid_certs = options_.dangerous_accept_invalid_certs,
                         .accept_invalid_hostnames = options_.dangerous_accept_invalid_hostnames,
                         .uri = uri.get(),
                         .cancellable = cancellable.get()};
      g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(on_accept_certificate), &verdict);
      g_signal_connect(message.get(), "network-event", G_CALLBACK(on_network_event), &verdict);

      watchdog.request_sent();
      glib::OutPtr<GError> error;
      // Returns once the response head has been read; the body is still to come through the
      // stream.
      auto body = glib::Object<GInputStream>::adopt(
          soup_session_send(session->get(), message.get(), cancellable.get(), error.out()));
      if (!body) {
        // The watchdog's reason goes first, because the send then failed only through its
        // cancellation and the error would just say so. No body has been read yet, hence 0 bytes
        // and no length.
        if (const Reason r = watchdog.reason(); r != Reason::none) return fail(watchdog_text(r, watchdog, 0, std::nullopt), kind_of(r));
        return fail(send_failure(session->get(), error.get(), verdict, uri.get()));
      }
      watchdog.head_arrived();

      const int status = static_cast<int>(soup_message_get_status(message.get()));
      ResponseHead head;
      head.status = status;
      SoupMessageHeaders* in = soup_message_get_response_headers(message.get());
      SoupMessageHeadersIter iter;
      soup_message_headers_iter_init(&iter, in);
      const char* name = nullptr;
      const char* value = nullptr;
      while (soup_message_headers_iter_next(&iter, &name, &value)) head.headers.push_back(Header{name, value});
      // An absent or malformed length leaves content_length empty, which turns off the checks for
      // a short body below.
      if (const auto length = head.header("Content-Length")) head.content_length = parse_content_length(*length);

      const auto end_body = [&] {
        // Closing a stream with bytes left would read them to the end: cancel first.
        g_cancellable_cancel(cancellable.get());
        g_input_stream_close(body.get(), cancellable.get(), nullptr);
      };

      if (is_redirect(status)) {
        const auto location = head.header("Location");
        // A redirect status without a Location has nowhere to go and is handed to the sink like
        // any other response.
        if (location) {
          if (redirects >= options_.max_redirects) {
            end_body();
            return fail("Maximum (" + std::to_string(options_.max_redirects) + ") redirects followed");
          }
          auto next = parse_uri(std::string(*location), uri.get());
          if (!next) {
            end_body();
            return std::unexpected(next.error());
          }
          // Judged hop by hop, so a chain from http to https and back to http is refused at its
          // second step.
          if (std::string_view(g_uri_get_scheme(uri.get())) == "https" &&
              std::string_view(g_uri_get_scheme(next->get())) != "https" && !options_.allow_insecure_redirects) {
            end_body();
            return fail("refused a redirect from https to " + std::string(g_uri_get_scheme(next->get())) + ": " +
                        std::string(*location));
          }
          // The redirect's own body is not wanted; this connection is not reused.
          g_input_stream_close(body.get(), nullptr, nullptr);
          body.reset();
          uri = std::move(*next);
          continue;
        }
      }

      // Without an on_head callback the body is accepted. A declined one still returns the head as
      // a success, and on_finish is not called.
      if (sink.on_head && !sink.on_head(head)) {
        end_body();
        return head;
      }
      // One buffer serves all reads, so the span given to on_chunk is valid only during that call.
      std::vector<unsigned char> buffer(kBufferSize);
      std::uint64_t received = 0;
      for (;;) {
        glib::OutPtr<GError> read_error;
        const gssize n = g_input_stream_read(body.get(), buffer.data(), buffer.size(), cancellable.get(), read_error.out());
        if (n == 0) break;
        if (n < 0) {
          // Read before end_body, so that it tells why this read failed and not what the watchdog
          // may decide while the stream is closing. A known reason comes first, then a missing
          // remainder, then the stream's own message.
          const Reason r = watchdog.reason();
          end_body();
          if (r != Reason::none) return fail(watchdog_text(r, watchdog, received, head.content_length), kind_of(r));
          if (head.content_length && received < *head.content_length) {
            return fail("transfer closed with " + std::to_string(*head.content_length - received) + " bytes remaining to read");
          }
          return fail("Failure when receiving data from the peer: " + text_of(read_error.get()));
        }
        watchdog.bytes_arrived(static_cast<std::size_t>(n));
        received += static_cast<std::uint64_t>(n);
        if (sink.on_chunk) {
          auto ok = sink.on_chunk(std::span<const unsigned char>(buffer.data(), static_cast<std::size_t>(n)));
          if (!ok) {
            end_body();
            return std::unexpected(std::move(ok.error()));
          }
        }
        // Looks at the flag after each chunk, so a cancellation, even one made inside on_chunk,
        // takes effect without waiting for the watchdog's next round.
        if (request.cancel != nullptr && request.cancel->load()) {
          end_body();
          return fail(std::string(kCancelled), support::ErrorKind::cancelled);
        }
      }
      // A connection closed early can look like a normal end of the body, so the count decides: 10
      // bytes received of 100 announced fail with 90 remaining. This comes before on_finish, which
      // must not be called for a partial body.
      if (head.content_length && received < *head.content_length) {
        end_body();
        return fail("transfer closed with " + std::to_string(*head.content_length - received) + " bytes remaining to read");
      }
      g_input_stream_close(body.get(), cancellable.get(), nullptr);
      if (sink.on_finish) sink.on_finish();
      return head;
    }
  }

  ClientOptions options_;
};

}  // namespace

Result<std::unique_ptr<Client>> make_client(const ClientOptions& options) {
  // With a limit of zero or less the stall window would be over at the watchdog's first look,
  // ending transfers before a head could arrive.
  if (options.stall_limit.count() <= 0) return fail("the HTTP client could not be configured");
  return std::make_unique<SoupClient>(options);
}

ClientFactory default_factory() {
  return [](const ClientOptions& options) { return make_client(options); };
}

}  // namespace support::http
