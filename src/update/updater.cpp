/*
 * Asks the configured endpoints in turn for a manifest and turns the first usable one into an
 * UpdateDescription. build_updater validates settings and options once and gathers them in an
 * Updater. check reads it, fills each endpoint's templates, fetches the answer through ask and
 * hands the JSON to parse_manifest, then find_installer. The resulting UpdateDescription carries
 * its own transport, key and install settings, so later steps need no Updater. check_answer
 * renders it as JSON.
 */
#include "src/update/updater.hpp"

#include "src/update/update_build_settings.hpp"
#include "support/json_args/json_args.hpp"

namespace velvix::update {
namespace {

using support::fail;
using support::Result;
namespace http = support::http;

constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
constexpr std::string_view kNoExtractPath = "Failed to determine updater package extract path.";
constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";
// Real manifests are a few KiB; a body beyond this is not read.
constexpr std::size_t kMaxManifest = std::size_t{1} << 20;

std::string manifest_too_large() {
  return "error decoding response body: the manifest is larger than " + std::to_string(kMaxManifest) + " bytes";
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that itself contains `from` is not
  // expanded again and the loop ends.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The endpoint with its template variables filled in.
std::string fill_templates(const support::url::Url& endpoint, const Updater& updater) {
  const std::string version = support::semver::to_string(updater.current_version);
  // Without an override, `{{target}}` is the operating system alone, such as "linux", not a full
  // platform key.
  const std::string target = updater.target_override.value_or(updater.target.os);
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", version}, {"target", target}, {"arch", updater.target.arch}, {"bundle_type", updater.target.bundle_type}};
  std::string text = endpoint.href();
  // The serialised URL may hold the braces percent-encoded or as written, so both spellings are
  // replaced. With target "linux" and arch "x86_64", `/%7B%7Btarget%7D%7D/{{arch}}` becomes
  // `/linux/x86_64`.
  for (const auto& [name, value] : values) replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
  for (const auto& [name, value] : values) replace_all(text, "{{" + std::string(name) + "}}", value);
  return text;
}

bool has_header(const std::vector<http::Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (http::equals_ignore_case(h.name, name)) return true;
  }
  return false;
}

// nlohmann's message without its "[json.exception.parse_error.101] " tag.
std::string json_error_text(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with('[')) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// One endpoint's answer, as the loop needs it.
struct Answer {
  enum class Kind { send_failed, no_content, body, other_status } kind = Kind::other_status;
  std::string body;
  support::Error error;
  bool too_large = false;
};

// Folds a transfer into one Answer. The callbacks record what the head and body showed, and the
// result of `get` is judged last, so a transfer that fails in mid-body turns `body` into
// `send_failed`.
Answer ask(http::Client& client, const http::Request& request) {
  Answer answer;
  http::Sink sink;
  sink.on_head = [&](const http::ResponseHead& head) {
    if (head.status == 204) {
      answer.kind = Answer::Kind::no_content;
      return false;
    }
    const bool success = head.status >= 200 && head.status <= 299;
    answer.kind = success ? Answer::Kind::body : Answer::Kind::other_status;
    // `kind` is already `body` here, so `check` sees an oversized answer as a body marked
    // too_large. The announced length may be missing, so on_chunk counts the bytes as well.
    if (success && head.content_length && *head.content_length > kMaxManifest) {
      answer.too_large = true;
      return false;
    }
    if (success && head.content_length) answer.body.reserve(static_cast<std::size_t>(*head.content_length));
    return success;
  };
  sink.on_chunk = [&](std::span<const unsigned char> piece) -> Result<void> {
    // The subtraction cannot wrap, because the body never grows past the limit. With 1048570 bytes
    // held, 6 remain: a piece of 6 is taken and one of 7 is refused.
    if (piece.size() > kMaxManifest - answer.body.size()) {
      answer.too_large = true;
      return fail(manifest_too_large());
    }
    answer.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  };
  auto head = client.get(request, sink);
  // A failure caused by the size limit is not a send failure; the answer keeps its kind so that
  // `check` stops instead of trying the next endpoint.
  if (!head && !answer.too_large) {
    answer.kind = Answer::Kind::send_failed;
    answer.error = std::move(head.error());
  }
  return answer;
}

}  // namespace

std::chrono::milliseconds build_stall_limit() { return std::chrono::milliseconds(build::stall_limit_ms); }

std::string user_agent(std::string_view version) { return "velvix-updater/" + std::string(version); }

// The transport's headers are not carried over here; `check` puts them in the request.
http::ClientOptions client_options(const Transport& transport, std::string_view version) {
  http::ClientOptions options;
  options.user_agent = user_agent(version);
  options.timeout = transport.timeout;
  options.proxy = transport.proxy;
  options.no_proxy = transport.no_proxy;
  options.ca_file = transport.ca_file;
  options.dangerous_accept_invalid_certs = transport.dangerous_accept_invalid_certs;
  options.dangerous_accept_invalid_hostnames = transport.dangerous_accept_invalid_hostnames;
  options.allow_insecure_redirects = transport.insecure_redirects;
  options.stall_limit = transport.stall_limit;
  return options;
}

Result<Updater> build_updater(const UpdaterSettings& settings, const BuildFacts& facts, const CheckOptions& options,
                              const Result<std::filesystem::path>& executable, std::vector<std::string> program_args) {
  if (settings.endpoints.empty()) return fail(std::string(kNoEndpoints));
  SUPPORT_TRY(executable);
  const std::filesystem::path extract_path = executable->parent_path();
  // A bare file name such as "app" has no parent folder and fails here; "/opt/app/bin" gives
  // "/opt/app".
  if (extract_path.empty()) return fail(std::string(kNoExtractPath));

  Updater updater;
  updater.endpoints = settings.endpoints;
  updater.pubkey = settings.pubkey;
  updater.current_version = facts.current_version;
  updater.target = facts.target;
  updater.target_override = options.target;
  updater.allow_downgrades = options.allow_downgrades;

  Transport& transport = updater.transport;
  for (const auto& [name, value] : options.headers) {
    SUPPORT_TRY(http::check_request_header(name, value));
    transport.headers.push_back({name, value});
  }
  transport.timeout = options.timeout;
  if (options.proxy) {
    SUPPORT_TRY_ASSIGN(auto proxy, support::url::parse(*options.proxy));
    transport.proxy = proxy.href();
  }
  transport.no_proxy = options.no_proxy;
  transport.ca_file = facts.ca_file;
  transport.dangerous_accept_invalid_certs = settings.dangerous_accept_invalid_certs;
  transport.dangerous_accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames;
  // The setting that admits endpoints other than https also admits insecure redirects.
  transport.insecure_redirects = settings.dangerous_insecure_transport_protocol;

  updater.install.install_mode = settings.windows.install_mode;
  updater.install.installer_args = settings.windows.installer_args;
  updater.install.product_name = facts.product_name;
  updater.install.program_args = std::move(program_args);
  updater.install.extract_path = extract_path;
  return updater;
}

Result<std::optional<UpdateDescription>> check(const Updater& updater, const http::ClientFactory& clients,
                                               const std::atomic<bool>* cancel) {
  const std::string version = support::semver::to_string(updater.current_version);
  std::vector<http::Header> headers = updater.transport.headers;
  // The name is compared without regard to case, so a caller's own "accept" header replaces this
  // default.
  if (!has_header(headers, "Accept")) headers.push_back({"Accept", "application/json"});

  std::optional<support::Error> last_error;
  std::optional<Manifest> manifest;
  for (const auto& endpoint : updater.endpoints) {
    // A filled-in address that does not parse, or a client that cannot be made, ends the whole
    // check; later endpoints are not tried.
    SUPPORT_TRY_ASSIGN(auto url, support::url::parse(fill_templates(endpoint, updater)));
    SUPPORT_TRY_ASSIGN(auto client, clients(client_options(updater.transport, version)));

    Answer answer = ask(*client, http::Request{url.href(), headers, cancel});
    switch (answer.kind) {
      case Answer::Kind::send_failed:
        last_error = std::move(answer.error);
        continue;
      case Answer::Kind::no_content:
        // 204 settles the question at once: an error kept from an earlier endpoint is dropped.
        return std::optional<UpdateDescription>{};
      case Answer::Kind::other_status:
        // No error is kept for such a status. If every endpoint ends here the result is
        // kNoValidRelease; an error from another endpoint stays the one reported.
        continue;
      case Answer::Kind::body:
        break;
    }
    if (answer.too_large) return fail(manifest_too_large());
    nlohmann::json json;
    try {
      json = nlohmann::json::parse(answer.body);
    } catch (const nlohmann::json::exception& e) {
      // Text that is not JSON ends the check, whereas JSON that is no valid manifest lets the next
      // endpoint try.
      return fail("error decoding response body: " + json_error_text(e));
    }
    auto parsed = parse_manifest(json);
    if (!parsed) {
      last_error = std::move(parsed.error());
      continue;
    }
    manifest = std::move(*parsed);
    // An earlier endpoint's error must be cleared, or the test after the loop would return it
    // despite this manifest.
    last_error.reset();
    break;
  }
  if (last_error) return std::unexpected(std::move(*last_error));
  if (!manifest) return fail(std::string(kNoValidRelease));

  const bool wanted = is_update(updater.current_version, manifest->version, updater.allow_downgrades);
  // The lookup runs before `wanted` is tested, so a manifest with no installer for this platform
  // is an error even when it offers nothing newer.
  SUPPORT_TRY_ASSIGN(auto installer, find_installer(*manifest, updater.target_override, platform_keys(updater.target)));
  if (!wanted) return std::optional<UpdateDescription>{};

  UpdateDescription update;
  update.current_version = version;
  update.version = support::semver::to_string(manifest->version);
  update.date = manifest->pub_date;
  update.notes = std::move(manifest->notes);
  update.target = std::move(installer.key);
  update.download_url = std::move(installer.entry.url);
  update.signature = std::move(installer.entry.signature);
  update.raw_json = std::move(manifest->raw);
  update.pubkey = updater.pubkey;
  update.transport = updater.transport;
  update.install = updater.install;
  return std::optional<UpdateDescription>{std::move(update)};
}

Result<nlohmann::json> check_answer(const UpdateDescription& update, std::uint64_t rid) {
  // An absent date stays JSON null, while one that cannot be formatted fails the answer instead of
  // being passed on as null.
  nlohmann::json date = nullptr;
  if (update.date) {
    auto text = support::rfc3339::format(*update.date);
    if (!text) return fail("Failed to format date");
    date = *text;
  }
  return nlohmann::json{{"rid", rid},
                        {"currentVersion", update.current_version},
                        {"version", update.version},
                        {"date", date},
                        {"body", update.notes ? nlohmann::json(*update.notes) : nlohmann::json(nullptr)},
                        {"rawJson", update.raw_json}};
}

}  // namespace velvix::update
