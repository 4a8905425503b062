// What a failed load of the web view means for the user: the engine's error (a GError domain and
// code) sorted into the kinds of fw::LoadFailureKind, and a certificate problem put in words.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "framework/core/load_failure.hpp"

namespace fw::gtk {

// The kind of a failed top-level load, or nullopt for a load that did not fail of itself: one a
// newer navigation cancelled (WEBKIT_NETWORK_ERROR_CANCELLED, G_IO_ERROR_CANCELLED) or one the
// navigation rules stopped (WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE).
//   G_RESOLVER_ERROR                                          -> name_not_resolved
//   G_IO_ERROR NETWORK_UNREACHABLE, HOST_UNREACHABLE          -> offline
//   G_IO_ERROR CONNECTION_REFUSED, TIMED_OUT, CONNECTION_CLOSED -> no_answer
//   G_TLS_ERROR (any code)                                    -> tls
//   everything else                                           -> other
std::optional<LoadFailureKind> classify_load_error(GQuark domain, int code);

// The certificate problems in `errors`, in words ("the certificate has expired", …), joined with
// "; "; "the certificate was not accepted" when no flag is set.
std::string tls_error_text(GTlsCertificateFlags errors);

}  // namespace fw::gtk
