#include "src/update/download.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "support/fs/atomic_file.hpp"
#include "support/json_args/json_args.hpp"
#include "support/minisign/minisign.hpp"

namespace velvix::update {
namespace {

using support::fail;
using support::Result;
namespace http = support::http;
namespace minisign = support::minisign;

// A Content-Length beyond this is not trusted for reserving address space up front; the buffer
// then grows as the bytes really arrive.
constexpr std::uint64_t kMaxReserve = std::uint64_t{2} << 30;
// Below this, faulting the pages in as they are filled costs less than a thread.
constexpr std::uint64_t kPrefaultFrom = std::uint64_t{16} << 20;
// Pages are committed ahead of the bytes by at most as much as has arrived, and never more than
// this: a Content-Length is a claim, and memory follows what really comes.
constexpr std::size_t kMaxAhead = std::size_t{32} << 20;
constexpr std::size_t kPrefaultStep = std::size_t{2} << 20;

Result<std::vector<http::Header>> request_headers(const UpdateDescription& update, const DownloadOptions& options) {
  std::vector<http::Header> headers;
  if (options.headers) {
    for (const auto& [name, value] : *options.headers) {
      SUPPORT_TRY(http::check_request_header(name, value));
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

// Feeds a pre-hashed signature's verifier on a thread of its own, behind the transfer: the
// transfer appends to the buffer and publishes the new size, the hasher hashes what was
// published, so hashing overlaps the network instead of following it. The buffer moves (grows
// past its reservation) only while the hasher holds no view of it.
class HashBehind {
 public:
  HashBehind(minisign::Verifier& verifier, const Bytes& bytes) : verifier_(verifier), bytes_(bytes) {
    thread_ = std::thread([this] { run(); });
  }
  ~HashBehind() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  HashBehind(const HashBehind&) = delete;
  HashBehind& operator=(const HashBehind&) = delete;

  // Appends `piece` to `bytes` (the buffer given at construction); false with errno set when
  // the memory is not there.
  bool append(Bytes& bytes, std::span<const unsigned char> piece) {
    bool ok;
    if (piece.size() <= bytes.capacity() - bytes.size()) {
      ok = bytes.append(piece);  // in place: the hasher reads only what lies before
    } else {
      std::unique_lock moving(moving_);
      ok = bytes.append(piece);
    }
    if (!ok) return false;
    {
      std::lock_guard lock(mutex_);
      published_ = bytes.size();
    }
    wake_.notify_one();
    return true;
  }

  // Returns once everything appended has been hashed.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  void run() {
    std::size_t hashed = 0;
    for (;;) {
      std::size_t end = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return published_ > hashed || closing_ || abandoned_; });
        if (abandoned_ || (closing_ && published_ == hashed)) return;
        end = published_;
      }
      std::shared_lock moving(moving_);
      verifier_.update(std::span(bytes_.data() + hashed, end - hashed));
      hashed = end;
    }
  }

  minisign::Verifier& verifier_;
  const Bytes& bytes_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_mutex moving_;
  std::size_t published_ = 0;
  bool closing_ = false;
  bool abandoned_ = false;
  std::thread thread_;
};

// Commits the pages of a reserved buffer on a thread of its own, a bounded distance ahead of the
// bytes that have arrived, so the transfer finds them ready without a claimed length ever
// committing memory that no byte backs. Stopped before the buffer can move.
class PrefaultAhead {
 public:
  explicit PrefaultAhead(std::span<const unsigned char> memory) : memory_(memory) {
    thread_ = std::thread([this] { run(); });
  }
  ~PrefaultAhead() { stop(); }
  PrefaultAhead(const PrefaultAhead&) = delete;
  PrefaultAhead& operator=(const PrefaultAhead&) = delete;

  // `filled` bytes have arrived.
  void advance(std::size_t filled) {
    const std::size_t ahead = std::min(filled, kMaxAhead);
    const std::size_t target = std::min(memory_.size(), (filled + ahead + kPrefaultStep - 1) / kPrefaultStep * kPrefaultStep);
    {
      std::lock_guard lock(mutex_);
      if (target <= target_) return;
      target_ = target;
    }
    wake_.notify_one();
  }

  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  void run() {
    std::size_t done = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || target_ > done; });
      if (stopping_) return;
      const std::size_t end = std::min(target_, done + kPrefaultStep);
      lock.unlock();
      prefault(memory_.subspan(done, end - done));
      done = end;
      lock.lock();
    }
  }

  std::span<const unsigned char> memory_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t target_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

Result<Bytes> download(const UpdateDescription& update, const DownloadOptions& options, const http::ClientFactory& clients,
                       const Progress& progress, const std::atomic<bool>* cancel) {
  SUPPORT_TRY_ASSIGN(auto headers, request_headers(update, options));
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

  SUPPORT_TRY_ASSIGN(auto client, clients(client_options(transport, update.current_version)));

  Bytes bytes;
  std::optional<PrefaultAhead> prefaulter;  // stopped before `bytes` goes or moves
  std::optional<HashBehind> hasher;
  if (streaming) {
    try {
      hasher.emplace(*streaming, bytes);
    } catch (const std::system_error&) {
      // No thread to spare: the chunks are hashed as they arrive instead.
    }
  }
  std::optional<std::uint64_t> content_length;
  int status = 0;
  http::Sink sink;
  sink.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    if (status < 200 || status > 299) return false;
    content_length = head.content_length;
    // Reserved before anything is published, so the hasher holds no view of the buffer yet. When
    // this fails the buffer grows as the bytes arrive instead.
    if (content_length && *content_length <= kMaxReserve && bytes.reserve(static_cast<std::size_t>(*content_length)) &&
        *content_length >= kPrefaultFrom) {
      // The page faults are taken on another core, a little ahead of the bytes (or, without a
      // thread to spare, as the bytes are written).
      try {
        prefaulter.emplace(bytes.reserved());
      } catch (const std::system_error&) {
      }
    }
    return true;
  };
  sink.on_chunk = [&](std::span<const unsigned char> piece) -> Result<void> {
    if (prefaulter && piece.size() > bytes.capacity() - bytes.size()) prefaulter.reset();  // the buffer is about to move
    if (!(hasher ? hasher->append(bytes, piece) : bytes.append(piece))) return support::fs::os_failure(errno);
    if (prefaulter) prefaulter->advance(bytes.size());
    if (streaming && !hasher) streaming->update(piece);
    if (progress.on_chunk) progress.on_chunk(piece.size(), content_length);
    return {};
  };
  sink.on_finish = [&] {
    if (progress.on_finish) progress.on_finish();
  };

  SUPPORT_TRY(client->get(http::Request{update.download_url, std::move(headers), cancel}, sink));
  if (status < 200 || status > 299) {
    return fail("`Download request failed with status: " + http::status_text(status) + "`");
  }

  prefaulter.reset();
  SUPPORT_TRY(key);
  SUPPORT_TRY(signature);
  if (hasher) hasher->finish();
  SUPPORT_TRY(streaming ? streaming->finish() : minisign::verify(*key, *signature, bytes.span()));
  return bytes;
}

Result<void> verify(std::span<const unsigned char> data, std::string_view signature_base64, std::string_view pubkey_base64) {
  SUPPORT_TRY_ASSIGN(auto key, minisign::public_key_from_base64(pubkey_base64));
  SUPPORT_TRY_ASSIGN(auto signature, minisign::signature_from_base64(signature_base64));
  return minisign::verify(key, signature, data);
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

}  // namespace velvix::update
