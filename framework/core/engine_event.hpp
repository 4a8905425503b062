// What a window's web engine does that the application may act on, as a backend reports it through
// BackendHost::engine_event: its web process went away, and a page asks for a permission or asks
// what it was given. A request carries its answer: answered at most once, and a request dropped
// unanswered gets the safe answer (refused; "prompt" for a query).
#pragma once

#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace fw {

// An answer that is given exactly once: the first call of answer() counts, later ones do nothing,
// and when the last copy goes unanswered `fallback` is given. Main thread.
template <class T>
class Answer {
 public:
  Answer() = default;
  Answer(std::function<void(T)> give, T fallback)
      : state_(std::make_shared<State>(std::move(give), std::move(fallback))) {}

  void answer(T value) const {
    if (!state_ || !state_->give) return;
    auto give = std::move(state_->give);
    state_->give = nullptr;
    give(std::move(value));
  }
  bool answered() const { return !state_ || !state_->give; }

 private:
  struct State {
    State(std::function<void(T)> g, T f) : give(std::move(g)), fallback(std::move(f)) {}
    ~State() {
      if (give) give(std::move(fallback));
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    std::function<void(T)> give;
    T fallback;
  };
  std::shared_ptr<State> state_;
};

// Why a web process ended.
enum class WebProcessEnd {
  crashed,       // it died (a fault, or killed from outside)
  memory_limit,  // the engine ended it for using too much memory
  terminated,    // the application ended it (Window::reload of a page that stopped answering)
};

constexpr std::string_view to_string(WebProcessEnd end) {
  switch (end) {
    case WebProcessEnd::crashed: return "crashed";
    case WebProcessEnd::memory_limit: return "exceeded its memory limit";
    case WebProcessEnd::terminated: break;
  }
  return "was ended";
}

// The window's page is gone with its web process: the view shows its last picture until something
// is loaded (Window::reload brings the page back).
struct WebProcessGone {
  std::string url;  // the page it showed
  WebProcessEnd reason = WebProcessEnd::crashed;
};

// What a page may ask for.
enum class Permission {
  microphone,
  camera,
  display_capture,  // sharing the screen or a window
  geolocation,
  clipboard_read,
  pointer_lock,
  device_info,    // the names of the media devices
  media_keys,     // protected media (encrypted media keys)
  notifications,
  website_data,   // a frame's access to its own cookies under another site
  other,
};

// "microphone", "camera", … as used in files and texts.
constexpr std::string_view to_string(Permission p) {
  switch (p) {
    case Permission::microphone: return "microphone";
    case Permission::camera: return "camera";
    case Permission::display_capture: return "display-capture";
    case Permission::geolocation: return "geolocation";
    case Permission::clipboard_read: return "clipboard-read";
    case Permission::pointer_lock: return "pointer-lock";
    case Permission::device_info: return "device-info";
    case Permission::media_keys: return "media-keys";
    case Permission::notifications: return "notifications";
    case Permission::website_data: return "website-data";
    case Permission::other: break;
  }
  return "other";
}

// A page asks for `wants` (one request may ask for the microphone and the camera together) for
// `origin` ("http://localhost:3000", or the opaque "null"): the origin of the frame that asked.
struct PermissionRequest {
  std::string origin;
  std::vector<Permission> wants;
  Answer<bool> allow;  // unanswered: refused
};

enum class PermissionState { granted, denied, prompt };

// A page asks what it would get (navigator.permissions.query).
struct PermissionQuery {
  std::string origin;
  Permission what = Permission::other;
  Answer<PermissionState> state;  // unanswered: prompt
};

// A page's download begins (a response the engine does not show, an attachment, a blob or data
// address with a `download` attribute). `suggested`: the name the server or the page proposes, as
// it came (outside input: made safe before any use). The application answers where the bytes go:
// the absolute path of a file it has just made for them (empty; the engine fills it, so no name is
// claimed twice); nullopt, or no answer, cancels it. The download then reports under the same `id` until it finished or failed,
// also once its window has gone.
struct DownloadStarted {
  std::uint64_t id = 0;
  std::string url;
  std::string suggested;
  Answer<std::optional<std::string>> destination;
};

// Bytes received so far, of `total` (0: not known). At most a few a second.
struct DownloadProgress {
  std::uint64_t id = 0;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};

// Every byte is at its destination.
struct DownloadFinished {
  std::uint64_t id = 0;
};

// The transfer ended without its bytes: the network, the disk, a cancel (App::cancel_download, the
// user). What was written may still be at the destination.
struct DownloadFailed {
  std::uint64_t id = 0;
  std::string text;
  bool cancelled = false;
};

using EngineEvent = std::variant<WebProcessGone, PermissionRequest, PermissionQuery, DownloadStarted,
                                 DownloadProgress, DownloadFinished, DownloadFailed>;

// Whether `event` is one of a download's (reported also after its window has gone).
inline bool is_download_event(const EngineEvent& event) {
  return std::holds_alternative<DownloadStarted>(event) || std::holds_alternative<DownloadProgress>(event) ||
         std::holds_alternative<DownloadFinished>(event) || std::holds_alternative<DownloadFailed>(event);
}

}  // namespace fw
