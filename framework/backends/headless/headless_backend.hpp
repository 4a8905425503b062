// An in-memory backend for tests: a deterministic loop on the calling thread, a fake clock, and a
// record of every request the core made. Tests drive it directly (user actions, page calls,
// injected failures) and read back what happened.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/core/backend.hpp"

namespace fw::headless {

struct Request {
  std::string op;     // "create_window", "show", "navigate", "eval", "set_zoom", ...
  std::string label;  // the window, or "" for application-wide requests
  std::string arg;    // the address, script, factor, ... as text
  friend bool operator==(const Request&, const Request&) = default;
};

// What a headless window shows, for tests to read.
struct FakeWindow {
  WindowSpec spec;
  std::string url;
  std::string title;
  bool visible = true, minimized = false, maximized = false, focused = false, fullscreen = false, decorated = true;
  bool devtools = false;
  double zoom = 1.0;
  std::string error_page;  // the built-in page shown by show_error_page, until the next navigation
  Position position;
  Size size;
  std::optional<std::vector<MenuEntry>> own_menu;  // a menu bar of its own (none: the application menu)
  std::optional<std::vector<MenuEntry>> popup;     // the last context menu popped up over it
  std::string popup_position;                      // where: "pointer" or "x,y"
  // Questions asked over the window (Window::ask) and not answered yet, oldest first.
  std::vector<std::pair<Question, std::function<void(bool)>>> questions;
};

class HeadlessWindow;

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();

  // --- test controls ---
  const std::vector<Request>& requests() const { return requests_; }
  std::vector<Request> requests(std::string_view op) const;
  void clear_requests() { requests_.clear(); }
  FakeWindow* window(std::string_view label);
  // Every later call of `op` fails with `text` (until cleared with an empty text).
  void fail(std::string op, std::string text);
  // Runs posted work until none is left (or the loop was quit).
  void pump();
  // Moves the fake clock on, running every timer that falls due.
  void advance(std::chrono::milliseconds by);
  // The timers waiting on the fake clock.
  std::size_t pending_timers();
  bool quit_called() const { return quit_called_; }
  // The user closes a window with its title-bar button.
  void user_close(std::string_view label);
  // The user chooses a custom item of the app menu / the tray menu, clicks the tray icon, or
  // presses or releases a registered hotkey.
  void choose_menu_item(const std::string& id) { host_->menu_event(id); }
  void choose_tray_item(const std::string& tray, const std::string& id) { host_->tray_menu_event(tray, id); }
  void tray_event(const std::string& tray, const TrayEvent& e) { host_->tray_event(tray, e); }
  void hotkey(std::uint32_t id, HotKeyState state) { host_->hotkey_event(id, state); }
  // The desktop refuses, after all, a hotkey it accepted (one bound asynchronously).
  void hotkey_refused(std::uint32_t id, const std::string& text) { host_->hotkey_failed(id, text); }
  void choose_quit() { host_->exit_requested(0); }
  void choose_hide(const std::string& label) { host_->hide_requested(label); }
  const std::vector<MenuEntry>& app_menu() const { return app_menu_; }
  const std::map<std::string, TrayConfig, std::less<>>& trays() const { return trays_; }
  const std::vector<HotKey>& hotkeys() const { return hotkeys_; }
  // Displays and pointer the desktop queries report (by default one 1920x1080 primary display
  // named "headless-0", pointer at 0,0).
  void set_monitors(std::vector<Monitor> monitors) { monitors_ = std::move(monitors); }
  void set_cursor(Position p) { cursor_ = p; }

  // A page in window `label` sends a bridge call; the answer goes to `reply`. While the window shows
  // a built-in page the call is refused as the real backend refuses it.
  void page_call(std::string_view label, std::string body, ReplyFn reply);
  // The top-level page of window `label` could not be loaded.
  void fail_load(std::string_view label, LoadFailure failure) { host_->load_failed(std::string(label), failure); }
  // The user answers the oldest open question over window `label`; false when there is none.
  bool answer_question(std::string_view label, bool yes);
  // The web engine of window `label` reports `event` (a web process gone, a permission request).
  void engine_event(std::string_view label, EngineEvent event) { host_->engine_event(std::string(label), std::move(event)); }
  // The page at `url` finished loading in window `label` (a navigation that succeeded).
  void page_loaded(std::string_view label, std::string url);
  // A page of window (or popup) `opener` opens `url` in a window of its own (window.open): the
  // popup's label, or nullopt when the core refused it (window.open gives null).
  std::optional<std::string> open_popup(std::string_view opener, std::string url);
  // The desktop's network comes or goes (network_available() answers it from then on).
  void set_network(bool available) {
    network_ = available;
    host_->network_changed(available);
  }

  void cancel_download(std::uint64_t id) override { (void)record("cancel_download", "", std::to_string(id)); }

  // --- Backend ---
  void attach(BackendHost& host) override { host_ = &host; }
  Result<void> run(std::function<void()> ready) override;
  void quit() override;
  void post(std::function<void()> fn) override;
  std::function<void()> post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  Result<std::unique_ptr<BackendWindow>> create_window(const WindowSpec& spec) override;
  bool network_available() override { return network_; }
  Result<void> open_uri(std::string_view uri) override;
  Result<void> set_app_menu(const std::vector<MenuEntry>& menu) override;
  Result<void> create_tray(const TrayConfig& config) override;
  Result<void> update_tray(const TrayConfig& config) override;
  Result<void> remove_tray(std::string_view id) override;
  Result<void> register_hotkey(const HotKey& hotkey) override;
  Result<std::vector<Monitor>> monitors() override;
  Result<Position> cursor_position() override;
  bool tray_host_present() override { return tray_host_; }
  bool session_bus_present() override { return session_bus_; }
  bool window_positions_known() override { return positions_known_; }
  bool hotkeys_bound() override { return hotkeys_bound_; }
  // Recorded as {"activation_token", "", token}.
  void hand_over_activation_token(std::string token) override {
    requests_.push_back({"activation_token", "", std::move(token)});
  }
  // Whether window positions are real (default: yes; a Wayland session's are not).
  void set_window_positions_known(bool known) { positions_known_ = known; }
  // Whether the hotkeys accepted are in force (default: yes; one a desktop still binds is not).
  void set_hotkeys_bound(bool bound) { hotkeys_bound_ = bound; }
  // Whether tray_host_present() says a tray host is there (default: yes).
  void set_tray_host(bool present) { tray_host_ = present; }
  // Whether session_bus_present() says the session bus is there (default: yes).
  void set_session_bus(bool present) { session_bus_ = present; }
  // Recorded as {"reveal_items", folder, items joined with "\n"}.
  void reveal_items(std::string folder, std::vector<std::string> items,
                    std::function<void(Result<void>)> done) override;

 private:
  friend class HeadlessWindow;
  // Records the request, then returns the failure injected for `op`, if any.
  Result<void> record(std::string op, std::string label = {}, std::string arg = {});
  HeadlessWindow* find(std::string_view label) const;

  struct Timer {
    std::chrono::milliseconds due;
    std::uint64_t seq;
    std::function<void()> fn;
  };

  BackendHost* host_ = nullptr;
  std::thread::id main_;
  std::vector<Request> requests_;
  std::vector<HeadlessWindow*> windows_;  // the windows alive, in creation order (the core owns them)
  std::map<std::string, std::string, std::less<>> failures_;
  std::deque<std::function<void()>> posted_;
  std::vector<Timer> timers_;
  std::chrono::milliseconds now_{0};
  std::uint64_t seq_ = 0;
  bool quit_called_ = false;
  std::vector<MenuEntry> app_menu_;
  std::map<std::string, TrayConfig, std::less<>> trays_;
  std::vector<HotKey> hotkeys_;
  bool tray_host_ = true;
  bool session_bus_ = true;
  bool positions_known_ = true;
  bool hotkeys_bound_ = true;
  bool network_ = true;
  std::vector<Monitor> monitors_{Monitor{"headless-0", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0, true}};
  Position cursor_{};
  std::mutex post_mutex_;  // posted_, timers_, now_, seq_: post() and post_after() come from any thread
};

}  // namespace fw::headless
