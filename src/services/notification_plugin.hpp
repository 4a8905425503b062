// The notification plugin ("plugin:notification|…"): pages show desktop notifications through the
// freedesktop notification server, and a page's Notification interface is replaced by one that
// calls these commands (the page script, added to every page and frame).
//
//   notify {options: notification record}   null at once; the display goes on in the background
//                                           and its failures are dropped (no server: nothing shown,
//                                           nothing logged). A malformed record is refused with
//                                           "invalid args `options` for command `notify`: …" and
//                                           nothing is shown.
//   request_permission                      "granted"
//   is_permission_granted                   true
//
// The other commands the access tables grant this plugin are not offered ("Command <name> not
// found"). A click on a notification's body (its default action) brings the main window forward.
//
// The session bus is looked up once, at the first notification (a start without one pays for no
// thread and no bus subscription), on the plugin's own thread: a bus that is slow to answer keeps
// the notifications waiting (within the bounds below), never the windows. Without a bus every
// notification is dropped. The D-Bus conversation runs in a GLib main loop on that thread, so the
// windows' main loop only hands each notification over; the click comes back to the main loop (the GLib main context that
// was the thread-default one when the plugin started). At most 16 notifications are with the
// server at once; up to `max_waiting` more (and `max_waiting_bytes` of their text) wait their
// turn in order, and any beyond that are dropped like ones the server fails to show.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/plugin.hpp"
#include "src/services/display_request.hpp"
#include "src/services/notification_sender.hpp"

namespace velvix {

class Notification final : public fw::Plugin {
 public:
  // Called on the plugin's thread; `cancellable` is cancelled when the plugin goes meanwhile.
  using Connect = std::function<support::Result<services::BusConnection>(GCancellable* cancellable)>;

  static constexpr std::size_t max_waiting = 1024;
  static constexpr std::size_t max_waiting_bytes = 8 * 1024 * 1024;

  // `connect` finds the message bus of the notification server, at the first notification.
  explicit Notification(Connect connect = services::connect_session_bus);
  ~Notification() override;

  std::string_view name() const override { return "notification"; }
  support::Result<void> start(fw::App& app) override;
  std::vector<std::string> init_scripts() const override;
  fw::CommandTable commands() override;

  // The program's own notifications (downloads): shown like a page's, in the same queue and
  // within its bounds. `on_action` hears the key of each action the user takes on it (its
  // "default" one, a click on its body, included; a page's notification brings the main window
  // forward instead); `shown` hears the server's id or why it was not shown ("no session bus",
  // the server's error, a full queue). Both in the main loop's context; any thread may call.
  using Action = std::function<void(const std::string& key)>;
  using Shown = std::function<void(support::Result<std::uint32_t>)>;
  void show(services::DisplayRequest request, Action on_action = {}, Shown shown = {});
  // What every notification of the program carries (product name, icon, desktop entry).
  const services::DisplayIdentity& identity() const { return identity_; }

  // Whether the plugin has reached its message bus (looked for at the first notification, on its
  // own thread: it may still be on its way).
  bool connected() const { return connected_; }
  // Whether the plugin has started its sender (at the first notification).
  bool sender_started() const { return started_sender_.load(); }

 private:
  class SenderLoop;
  SenderLoop& sender();  // started at the first call

  Connect connect_;
  services::DisplayIdentity identity_;
  fw::WeakApp app_;
  support::glib::Unique<GMainContext> main_context_;
  std::once_flag sender_started_;
  std::atomic<bool> started_sender_ = false;
  std::atomic<bool> connected_ = false;
  std::unique_ptr<SenderLoop> sender_;
};

}  // namespace velvix
