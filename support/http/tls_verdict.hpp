// The TLS verdict of one connection of the libsoup client (soup_client.cpp): which certificate
// faults the client's settings accept, and the re-check of every handshake. Apart from the
// client so that its rules can be tried on streams no real server produces.
#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>

namespace support::http::detail {

struct TlsVerdict {
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  GUri* uri = nullptr;  // whose identity it must prove
  GCancellable* cancellable = nullptr;
  GTlsCertificateFlags refused = G_TLS_CERTIFICATE_NO_FLAGS;
  bool not_tls = false;    // an https handshake was reported over a stream without TLS
  bool connected = false;  // the TCP connection stands

  bool acceptable(GTlsCertificateFlags errors) const;
  // A refusal was recorded (the transfer has been cancelled).
  bool refusing() const { return refused != G_TLS_CERTIFICATE_NO_FLAGS || not_tls; }
  // The failure text of a refusal.
  std::string text() const;
};

// GLib's TLS module resumes sessions process-wide by address and host name, and a resumed
// session skips the certificate check: a session that a client with other trust settings (a
// dangerous option, another CA file) accepted would be taken as proof here. So every handshake,
// resumed or not, has its peer's chain checked again against this client's own settings. A
// handshake of an https address over a stream that is not a TLS connection proves nothing and
// is refused, whatever the dangerous options say. A refusal cancels the transfer.
void check_handshake(TlsVerdict& verdict, GIOStream* stream);

}  // namespace support::http::detail
