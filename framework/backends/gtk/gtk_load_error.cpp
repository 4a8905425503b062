/*
 * Sorts a load error by its GError domain first and its code second, and separately spells out
 * certificate flags as text. Both functions work from their arguments alone and keep no state
 * between calls.
 */
#include "framework/backends/gtk/gtk_load_error.hpp"

#include <webkit2/webkit2.h>

#include <utility>

namespace fw::gtk {

std::optional<LoadFailureKind> classify_load_error(GQuark domain, int code) {
  using enum LoadFailureKind;
  // Codes are numbered afresh in each domain, so a code means something only once its domain is
  // known. The domains are quarks obtained at run time, which rules out a switch over them.
  if (domain == WEBKIT_NETWORK_ERROR) {
    if (code == WEBKIT_NETWORK_ERROR_CANCELLED) return std::nullopt;
    return other;
  }
  if (domain == WEBKIT_POLICY_ERROR) {
    if (code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) return std::nullopt;
    return other;
  }
  if (domain == G_RESOLVER_ERROR) return name_not_resolved;
  if (domain == G_TLS_ERROR) return tls;
  if (domain == G_IO_ERROR) {
    switch (code) {
      case G_IO_ERROR_CANCELLED: return std::nullopt;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE: return offline;
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_CONNECTION_CLOSED: return no_answer;  // also G_IO_ERROR_BROKEN_PIPE
      default: return other;
    }
  }
  return other;
}

std::string tls_error_text(GTlsCertificateFlags errors) {
  // Table order sets the order of the text: EXPIRED together with UNKNOWN_CA gives "the
  // certificate is not signed by a known authority; the certificate has expired".
  static constexpr std::pair<GTlsCertificateFlags, const char*> words[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "the certificate is not signed by a known authority"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "the certificate does not belong to this site"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "the certificate is not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "the certificate has expired"},
      {G_TLS_CERTIFICATE_REVOKED, "the certificate has been revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "the certificate uses an insecure algorithm"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "the certificate could not be checked"},
  };
  std::string out;
  for (const auto& [flag, text] : words) {
    if (!(errors & flag)) continue;
    if (!out.empty()) out += "; ";
    out += text;
  }
  // Also reached when the only bits set are ones the table does not list.
  return out.empty() ? "the certificate was not accepted" : out;
}

}  // namespace fw::gtk
