// The updater: built afresh for every check from the settings and per-call options; the check
// over the endpoints; and the update description a check yields.
//
// Building (build_updater) fails with:
//   "Updater does not have any endpoints set."        the endpoint list is empty;
//   the executable-path lookup's own error             the running executable is unknown;
//   "Failed to determine updater package extract path."   its path has no folder;
//   "invalid HTTP header name" / "failed to parse header value"   a bad header from the caller;
//   "the header `Host` is set by the HTTP client and cannot be given"   a caller's header that
//        only the client may write (Host, the framing and connection headers, Proxy-*);
//   the URL parser's text                              a proxy that is not a URL.
//
// Checking (check), endpoint by endpoint in order:
//   - the endpoint's text gets its template variables replaced, the percent-encoded forms
//     ("%7B%7Bcurrent_version%7D%7D", "%7B%7Btarget%7D%7D", "%7B%7Barch%7D%7D",
//     "%7B%7Bbundle_type%7D%7D") first, then the plain ones ("{{current_version}}", ...), by the
//     running version, the target override (else the operating-system name), the architecture
//     and the bundle type; a result that is no URL fails the whole check with the parser's text;
//   - a client that cannot be built fails the whole check with the client's text;
//   - GET with the updater's headers plus "Accept: application/json" unless an Accept header is
//     there already; a send failure is remembered and the next endpoint tried;
//   - 204 ends the check at once with no update;
//   - another 2xx: a body over 1 MiB fails the whole check with "error decoding response body:
//     the manifest is larger than 1048576 bytes" (read no further than that); a body that is not
//     JSON fails the whole check with "error decoding response body: " + the JSON reader's text; JSON that is not a manifest is remembered (its text,
//     see manifest.hpp) and the next endpoint tried; a manifest ends the loop and forgets any
//     remembered error;
//   - any other status: the next endpoint, the remembered error left as it was.
// After the loop a remembered error fails the check; no manifest at all fails it with
// "Could not fetch a valid release JSON from the remote". Then the version rule decides, and
// the installer is looked up in any case (find_installer's texts), so a manifest without an
// entry for this program fails even when it offers nothing newer.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/update/manifest.hpp"
#include "src/update/platform.hpp"
#include "src/update/settings.hpp"
#include "support/common/result.hpp"
#include "support/http/http.hpp"
#include "support/rfc3339/rfc3339.hpp"
#include "support/semver/semver.hpp"
#include "support/url/url.hpp"

namespace velvix::update {

// Fixed when the program is built.
struct BuildFacts {
  support::semver::Version current_version{};
  Target target{};                // os, arch, bundle type
  std::string product_name{};     // "Velvix": file names of the installation
  std::string ca_file{};          // trusted CA bundle; empty = the system's trust store
};

// Per call; the page's `check` may pass all of them, the start-up check passes none.
struct CheckOptions {
  std::vector<std::pair<std::string, std::string>> headers{};
  std::optional<std::chrono::milliseconds> timeout{};
  std::optional<std::string> proxy{};
  bool no_proxy = false;
  std::optional<std::string> target{};  // a platform key that replaces the computed ones
  bool allow_downgrades = false;
};

// How long a transfer may wait for a response head, or bring fewer than 1024 bytes, before it
// ends (the build's setting; a test build may shorten it).
std::chrono::milliseconds build_stall_limit();

// How requests are made, shared by the check and the download.
struct Transport {
  std::vector<support::http::Header> headers{};
  std::optional<std::chrono::milliseconds> timeout{};
  std::optional<std::string> proxy{};
  bool no_proxy = false;
  std::string ca_file{};
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool insecure_redirects = false;  // dangerousInsecureTransportProtocol: https may redirect to http
  std::chrono::milliseconds stall_limit{build_stall_limit()};
};

// What installation needs besides the bytes.
struct InstallInputs {
  InstallMode install_mode = InstallMode::passive;
  std::vector<std::string> installer_args{};
  std::string product_name{};
  std::vector<std::string> program_args{};  // the running program's arguments, without its path
  std::filesystem::path extract_path{};     // folder of the running executable
};

struct Updater {
  std::vector<support::url::Url> endpoints{};
  std::string pubkey{};
  support::semver::Version current_version{};
  Target target{};
  std::optional<std::string> target_override{};
  bool allow_downgrades = false;
  Transport transport{};
  InstallInputs install{};
};

// `executable` is the running executable's path (or the error of looking it up); `program_args`
// the arguments the program got, without its own path.
support::Result<Updater> build_updater(const UpdaterSettings& settings, const BuildFacts& facts,
                                       const CheckOptions& options,
                                       const support::Result<std::filesystem::path>& executable,
                                       std::vector<std::string> program_args);

struct UpdateDescription {
  std::string current_version{};  // canonical semantic-version texts
  std::string version{};
  std::optional<support::rfc3339::DateTime> date{};
  std::optional<std::string> notes{};
  std::string target{};  // the platform key that matched, or the override
  std::string download_url{};
  std::string signature{};
  nlohmann::json raw_json{};
  std::string pubkey{};
  Transport transport{};
  InstallInputs install{};
};

// The User-Agent of every updater request: "velvix-updater/{version}".
std::string user_agent(std::string_view version);

// The HTTP client settings for a transport.
support::http::ClientOptions client_options(const Transport& transport, std::string_view version);

// No update (nullopt), an update, or the failure's text. `cancel`, when set, stops a transfer.
support::Result<std::optional<UpdateDescription>> check(const Updater& updater, const support::http::ClientFactory& clients,
                                                        const std::atomic<bool>* cancel = nullptr);

// The page's `check` answer for an update kept under `rid`: {rid, currentVersion, version, date
// (RFC 3339 text or null), body (the notes or null), rawJson}. Fails with "Failed to format date"
// when the date cannot be written.
support::Result<nlohmann::json> check_answer(const UpdateDescription& update, std::uint64_t rid);

}  // namespace velvix::update
