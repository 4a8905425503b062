/*
 * Checks the peer of each reported handshake and keeps the outcome in a `TlsVerdict`.
 * `check_handshake` records a refusal in `refused` or `not_tls` and then cancels the transfer;
 * `text` later turns that record into a message. The first refusal stands, since later handshakes
 * return at once.
 */
#include "support/http/tls_verdict.hpp"

#include "support/glib/owned.hpp"

namespace support::http::detail {

// The host name option forgives a wrong identity and nothing else: BAD_IDENTITY alone passes,
// BAD_IDENTITY with EXPIRED does not.
bool TlsVerdict::acceptable(GTlsCertificateFlags errors) const {
  if (errors == G_TLS_CERTIFICATE_NO_FLAGS || accept_invalid_certs) return true;
  return accept_invalid_hostnames && (errors & ~G_TLS_CERTIFICATE_BAD_IDENTITY) == 0;
}

// Several flags can be set together, and the first match in this order is reported. A flag without
// its own line, such as GENERIC_ERROR, reaches the last return.
std::string TlsVerdict::text() const {
  const std::string host = uri != nullptr && g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
  if (not_tls) return "SSL connect error: the connection to " + host + " is not protected by TLS";
  if (refused & G_TLS_CERTIFICATE_UNKNOWN_CA) return "SSL certificate problem: unable to get local issuer certificate";
  if (refused & G_TLS_CERTIFICATE_EXPIRED) return "SSL certificate problem: certificate has expired";
  if (refused & G_TLS_CERTIFICATE_NOT_ACTIVATED) return "SSL certificate problem: certificate is not yet valid";
  if (refused & G_TLS_CERTIFICATE_REVOKED) return "SSL certificate problem: certificate revoked";
  if (refused & G_TLS_CERTIFICATE_INSECURE) return "SSL certificate problem: insecure algorithm";
  if (refused & G_TLS_CERTIFICATE_BAD_IDENTITY) {
    return "SSL: no alternative certificate subject name matches target host name '" + host + "'";
  }
  return "SSL certificate problem: certificate verification failed";
}

void check_handshake(TlsVerdict& v, GIOStream* stream) {
  if (v.refusing()) return;
  if (stream == nullptr || !G_IS_TLS_CONNECTION(stream)) {
    // Plain http has no certificate to check and passes. `uri` must be set by now.
    if (std::string_view(g_uri_get_scheme(v.uri)) == "https") {
      v.not_tls = true;
      g_cancellable_cancel(v.cancellable);
    }
    return;
  }
  if (v.accept_invalid_certs) return;
  GTlsCertificate* peer = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(stream));
  GTlsDatabase* database = g_tls_connection_get_database(G_TLS_CONNECTION(stream));  // the session's
  // Stands when there is no peer certificate or no database, so a check that could not run counts
  // as a refusal.
  GTlsCertificateFlags errors = G_TLS_CERTIFICATE_GENERIC_ERROR;
  if (peer != nullptr && database != nullptr) {
    int port = g_uri_get_port(v.uri);
    // GLib reports -1 when the address names no port.
    if (port < 0) port = 443;
    auto identity =
        glib::Object<GSocketConnectable>::adopt(g_network_address_new(g_uri_get_host(v.uri), static_cast<guint16>(port)));
    errors = g_tls_database_verify_chain(database, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(), nullptr,
                                         G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
  }
  if (v.acceptable(errors)) return;
  // Recorded before the cancel, so that code reacting to the cancellation already finds
  // `refusing()` true.
  v.refused = errors;
  g_cancellable_cancel(v.cancellable);
}

}  // namespace support::http::detail
