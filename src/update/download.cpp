#include "src/update/download.hpp"

#include <algorithm>
#include <memory>
#include <new>

#include "support/json_args/json_args.hpp"
#include "support/minisign/minisign.hpp"

namespace velvix::update {
namespace {

using support::fail;
using support::Result;
namespace http = support::http;
namespace minisign = support::minisign;

// A Content-Length beyond this is not trusted for reserving memory up front; the buffer then
// grows as the bytes really arrive.
constexpr std::uint64_t kMaxReserve = std::uint64_t{2} << 30;

Result<std::vector<http::Header>> request_headers(const UpdateDescription& update, const DownloadOptions& options) {
  std::vector<http::Header> headers;
  if (options.headers) {
    for (const auto& [name, value] : *options.headers) {
      if (!http::is_valid_header_name(name)) return fail("invalid HTTP header name");
      if (!http::is_valid_header_value(value)) return fail("failed to parse header value");
      headers.push_back({name, value});
    }
  } else {
    headers = update.transport.headers;
  }
  const bool has_accept =
      std::any_of(headers.begin(), headers.end(), [](const http::Header& h) { return http::equals_ignore_case(h.name, "Accept"); });
  if (!has_accept) headers.push_back({"Accept", "application/octet-stream"});
  return headers;
}

}  // namespace

Result<std::vector<unsigned char>> download(const UpdateDescription& update, const DownloadOptions& options,
                                            const http::ClientFactory& clients, const Progress& progress,
                                            const std::atomic<bool>* cancel) {
  auto headers = request_headers(update, options);
  if (!headers) return std::unexpected(headers.error());
  Transport transport = update.transport;
  if (options.timeout) transport.timeout = options.timeout;

  // Parsed before the transfer so a pre-hashed signature can hash the chunks as they come; a
  // parse failure is reported where verification would report it, after the download.
  auto key = minisign::public_key_from_base64(update.pubkey);
  auto signature = minisign::signature_from_base64(update.signature);
  std::unique_ptr<minisign::Verifier> streaming;
  if (key && signature && signature->algorithm == minisign::Algorithm::prehashed) {
    streaming = std::make_unique<minisign::Verifier>(*key, *signature);
  }

  auto client = clients(client_options(transport, update.current_version));
  if (!client) return std::unexpected(client.error());

  std::vector<unsigned char> bytes;
  std::optional<std::uint64_t> content_length;
  int status = 0;
  http::Sink sink;
  sink.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    if (status < 200 || status > 299) return false;
    content_length = head.content_length;
    if (content_length && *content_length <= kMaxReserve) {
      try {
        bytes.reserve(static_cast<std::size_t>(*content_length));
      } catch (const std::bad_alloc&) {
        // grows as the bytes arrive instead
      }
    }
    return true;
  };
  sink.on_chunk = [&](std::span<const unsigned char> piece) -> Result<void> {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    if (streaming) streaming->update(piece);
    if (progress.on_chunk) progress.on_chunk(piece.size(), content_length);
    return {};
  };
  sink.on_finish = [&] {
    if (progress.on_finish) progress.on_finish();
  };

  auto head = (*client)->get(http::Request{update.download_url, std::move(*headers), cancel}, sink);
  if (!head) return std::unexpected(head.error());
  if (status < 200 || status > 299) {
    return fail("`Download request failed with status: " + http::status_text(status) + "`");
  }

  if (!key) return std::unexpected(key.error());
  if (!signature) return std::unexpected(signature.error());
  auto verified = streaming ? streaming->finish() : minisign::verify(*key, *signature, bytes);
  if (!verified) return std::unexpected(verified.error());
  return bytes;
}

Result<void> verify(std::span<const unsigned char> data, std::string_view signature_base64, std::string_view pubkey_base64) {
  auto key = minisign::public_key_from_base64(pubkey_base64);
  if (!key) return std::unexpected(key.error());
  auto signature = minisign::signature_from_base64(signature_base64);
  if (!signature) return std::unexpected(signature.error());
  return minisign::verify(*key, *signature, data);
}

Progress page_progress(std::function<void(const nlohmann::json&)> send) {
  auto started = std::make_shared<bool>(false);
  Progress progress;
  progress.on_chunk = [send, started](std::size_t chunk_length, std::optional<std::uint64_t> content_length) {
    if (!*started) {
      *started = true;
      send({{"event", "Started"},
            {"data", {{"contentLength", content_length ? nlohmann::json(*content_length) : nlohmann::json(nullptr)}}}});
    }
    send({{"event", "Progress"}, {"data", {{"chunkLength", chunk_length}}}});
  };
  progress.on_finish = [send] { send({{"event", "Finished"}}); };
  return progress;
}

Result<DownloadOptions> download_options_from_args(const nlohmann::json& args, std::string_view command) {
  namespace ja = support::json_args;
  DownloadOptions options;
  auto headers = ja::optional<std::vector<std::pair<std::string, std::string>>>(args, command, "headers");
  if (!headers) return std::unexpected(headers.error());
  options.headers = std::move(*headers);
  auto timeout = ja::optional<std::uint64_t>(args, command, "timeout");
  if (!timeout) return std::unexpected(timeout.error());
  if (*timeout) {
    constexpr std::uint64_t kMax = std::chrono::milliseconds::max().count() / 2;
    options.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(**timeout, kMax)));
  }
  return options;
}

}  // namespace velvix::update
