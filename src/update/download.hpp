// Downloading an update's installer and proving its minisign signature.
//
// download():
//   1. headers: the description's (or the per-call replacement's, each checked as the check's
//      are, see build_updater) plus "Accept: application/octet-stream" unless an Accept header
//      is there; the same
//      User-Agent, TLS, timeout and proxy as the check;
//   2. a send failure fails with the HTTP client's text; a status outside 200-299 fails with
//      "`Download request failed with status: 404 Not Found`" (the status, a space, its reason
//      phrase; the whole text in backticks);
//   3. the body is read into one buffer (Bytes), its address space reserved from Content-Length
//      when the server sends one (an optional leading "+" is allowed); memory is committed only
//      as the bytes arrive (at most 32 MiB ahead of them); memory that runs out fails with the
//      system's text ("Cannot allocate memory (os error 12)"); after every chunk on_chunk(chunk length, total
//      length or nullopt); after the last one on_finish(); a broken transfer fails with the
//      client's text;
//   4. the signature is verified (below) and only then are the bytes returned.
// The bytes exist once: nothing is copied to verify them. A pre-hashed ("ED") signature hashes
// the chunks with BLAKE2b-512 as they arrive, so the check after the last chunk is a constant
// amount of work; a plain ("Ed") one is verified over the whole buffer at the end.
//
// verify() and the verification step, in this order:
//   the public key from Base64 (the Base64 decoder's text; decoded bytes that are not UTF-8 give
//   "The signature {text} could not be decoded, please check if it is a valid base64 string. ..."),
//   then the signature the same way, then the minisign check: "Invalid encoding in minisign
//   data", "Unexpected signature algorithm", "This signature algorithm is not supported by this
//   implementation", "The signature was created with a different key than the one provided",
//   "The signature verification failed".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/update/bytes.hpp"
#include "src/update/updater.hpp"
#include "support/common/result.hpp"
#include "support/http/http.hpp"

namespace velvix::update {

// Per call; each one given replaces the description's.
struct DownloadOptions {
  std::optional<std::vector<std::pair<std::string, std::string>>> headers{};
  std::optional<std::chrono::milliseconds> timeout{};
};

struct Progress {
  std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)> on_chunk{};
  std::function<void()> on_finish{};
};

support::Result<Bytes> download(const UpdateDescription& update, const DownloadOptions& options,
                                                     const support::http::ClientFactory& clients,
                                                     const Progress& progress = {},
                                                     const std::atomic<bool>* cancel = nullptr);

support::Result<void> verify(std::span<const unsigned char> data, std::string_view signature_base64,
                             std::string_view pubkey_base64);

// The page's DownloadEvent messages through `send`: {"event": "Started", "data":
// {"contentLength": n or null}} just before the first Progress; {"event": "Progress", "data":
// {"chunkLength": n}} after every chunk; {"event": "Finished"} after the last chunk. An empty body
// sends only Finished.
Progress page_progress(std::function<void(const nlohmann::json&)> send);

}  // namespace velvix::update
