// How the GTK backend sorts the engine's load errors, and how it words certificate problems.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "framework/backends/gtk/gtk_load_error.hpp"

namespace fw::gtk {
namespace {

using enum LoadFailureKind;

// Checks two pure mappings without opening a window or loading a page. The first test runs a table
// of error domain and code pairs through classify_load_error and compares the optional kind that
// comes back. The second hands certificate flag bits to tls_error_text and compares the sentence
// built from them. The tests share no state and can run in either order.
struct Case {
  const char* what;
  GQuark domain;
  int code;
  std::optional<LoadFailureKind> kind;  // nullopt: not a failure (cancelled)
};

TEST(LoadError, EngineErrorsSortedIntoKinds) {
  // The domain macros call functions that look up a quark at run time, so the table is built
  // inside the test and not as a compile-time constant.
  const Case cases[] = {
      {"navigation cancelled", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, std::nullopt},
      {"frame load interrupted by policy", WEBKIT_POLICY_ERROR,
       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, std::nullopt},
      {"transfer cancelled", G_IO_ERROR, G_IO_ERROR_CANCELLED, std::nullopt},
      {"engine transport error", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, other},
      {"engine generic failure", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, other},
      {"unknown protocol", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, other},
      {"restricted port", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, other},
      {"host not found", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, name_not_resolved},
      {"resolver temporarily failing", G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, name_not_resolved},
      {"network unreachable", G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, offline},
      {"host unreachable", G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, offline},
      {"connection refused", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, no_answer},
      {"timed out", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, no_answer},
      {"connection closed", G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, no_answer},
      {"other I/O error", G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, other},
      {"bad certificate", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, tls},
      {"handshake failed", G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, tls},
      {"an unknown domain", g_quark_from_static_string("some-other-error-quark"), 7, other},
      // The same code in another domain means something else.
      {"code of CANCELLED outside the engine's domain", G_RESOLVER_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED,
       name_not_resolved},
  };
  // A plain EXPECT lets the remaining rows run after a mismatch, and the row's text says which one
  // failed. An empty optional equals only another empty one, so a cancelled load sorted as other
  // would fail here.
  for (const Case& c : cases) EXPECT_EQ(classify_load_error(c.domain, c.code), c.kind) << c.what;
}

TEST(LoadError, CertificateProblemsInWords) {
  EXPECT_EQ(tls_error_text(G_TLS_CERTIFICATE_EXPIRED), "the certificate has expired");
  // Or-ing two flags gives an integer in C++, hence the cast back. Two set bits give two phrases
  // joined by "; ", with the unknown authority ahead of the wrong site.
  EXPECT_EQ(tls_error_text(GTlsCertificateFlags(G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY)),
            "the certificate is not signed by a known authority; the certificate does not belong to this site");
  // With no bit set there is no phrase to join, and a general sentence stands in for an empty
  // text.
  EXPECT_EQ(tls_error_text(GTlsCertificateFlags(0)), "the certificate was not accepted");
  // Flags this build does not know are not words of their own.
  EXPECT_EQ(tls_error_text(GTlsCertificateFlags(1u << 20)), "the certificate was not accepted");
}

}  // namespace
}  // namespace fw::gtk
