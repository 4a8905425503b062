// The updater settings: the configuration record's "updater" object, read once at start.
//
// Keys (each camel-case key is also accepted in its kebab-case spelling; when both spellings are
// present the camel-case one is read; other keys are ignored):
//   endpoints                              array of URL strings       []
//   pubkey                                 Base64 of a minisign public-key file   ""
//   windows.installMode [install-mode]     "basicUi" | "quiet" | "passive"        "passive"
//   windows.installerArgs [installer-args] array of strings           []
//   dangerousInsecureTransportProtocol [dangerous-insecure-transport-protocol]    false
//   dangerousAcceptInvalidCerts [dangerous-accept-invalid-certs]                  false
//   dangerousAcceptInvalidHostnames [dangerous-accept-invalid-hostnames]          false
// A null or absent "updater" value gives every default.
//
// Errors:
//   "The configured updater endpoint must use a secure protocol like `https`."
//       an endpoint whose scheme is not exactly "https", unless
//       dangerousInsecureTransportProtocol is true (start-up treats this as fatal);
//   "invalid updater settings: `{key}`: {reason}"
//       a value of the wrong type or an unknown install mode, {reason} in the JSON reader's
//       words (support/json_args), e.g. "invalid type: string \"x\", expected a sequence";
//   an endpoint that is not a URL: "invalid updater settings: `endpoints`: " + the URL parser's text.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/common/result.hpp"
#include "support/url/url.hpp"

namespace velvix::update {

enum class InstallMode { basic_ui, quiet, passive };

struct WindowsSettings {
  InstallMode install_mode = InstallMode::passive;
  std::vector<std::string> installer_args{};
};

struct UpdaterSettings {
  std::vector<support::url::Url> endpoints{};
  std::string pubkey{};
  WindowsSettings windows{};
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
};

inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

support::Result<UpdaterSettings> parse_settings(const nlohmann::json& value);

}  // namespace velvix::update
