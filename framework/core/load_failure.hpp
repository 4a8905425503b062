// A top-level page that could not be loaded, as a backend reports it. Loads that a newer navigation
// cancelled (or that the web view's own navigation rules stopped) are not failures and are never
// reported.
#pragma once

#include <string>
#include <string_view>

namespace fw {

// Why the address could not be reached, in the kinds a user can act on.
enum class LoadFailureKind {
  offline,            // no network, or the network cannot reach the host
  name_not_resolved,  // the host name could not be looked up
  no_answer,          // the server refused the connection, timed out or hung up
  tls,                // the secure connection failed (certificate or handshake)
  other,              // anything else the engine reports
};

struct LoadFailure {
  std::string uri;      // the address that failed, as the engine has it
  LoadFailureKind kind = LoadFailureKind::other;
  std::string message;  // the engine's own description (English, not for display as markup)
};

// "offline", "name_not_resolved", "no_answer", "tls", "other".
constexpr std::string_view to_string(LoadFailureKind kind) {
  switch (kind) {
    case LoadFailureKind::offline: return "offline";
    case LoadFailureKind::name_not_resolved: return "name_not_resolved";
    case LoadFailureKind::no_answer: return "no_answer";
    case LoadFailureKind::tls: return "tls";
    case LoadFailureKind::other: break;
  }
  return "other";
}

}  // namespace fw
