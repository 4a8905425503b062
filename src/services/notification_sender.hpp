// Shows display requests through the desktop's notification server (org.freedesktop.Notifications
// on the session bus, spoken directly with GDBus) and reports clicks on the notifications it showed.
//
// Threads: the sender lives in the GLib main context that was the thread-default one where it was
// constructed (the main loop, in the program). `send` may be called from any thread; it hands the
// request to that context, where every D-Bus call is made and every answer and signal arrives, so
// the `done` and `on_default` callbacks run there too. The context must be running for anything
// to happen.
//
// Each send asks the server once for its capabilities (the first time, and again after a failed
// query), so that a body goes out escaped to a server that reads markup in bodies; then it calls
// Notify. Failures (no server, a refused call) reach only `done`: callers that show notifications
// for a page drop them.
//
// Clicks: the sender keeps the ids of the last 1024 notifications it showed that the server has not
// reported closed, each with the unique bus name of the peer that answered its Notify;
// ActionInvoked(id, "default") from that peer for one of them calls `on_default(id)`. Signals about
// other ids (other programs' notifications), and signals from any other peer (one merely claiming
// to be the server), are ignored. When the server's well-known name changes owner (the server
// restarted and counts from 1 again, or another one took over) every kept id is forgotten.
// A server on Wayland sends ActivationToken(id, token) first: the token goes with the click, so
// the window it brings forward may take the focus.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "src/services/display_request.hpp"
#include "support/common/result.hpp"
#include "support/glib/owned.hpp"

namespace velvix::services {

using BusConnection = support::glib::Object<GDBusConnection>;

// The user's session bus (the shared connection of the process); the error text when there is none
// or when `cancellable` was cancelled meanwhile. Blocks until the bus answers.
support::Result<BusConnection> connect_session_bus(GCancellable* cancellable = nullptr);

// A new connection to the message bus at `address` (a D-Bus address, "unix:path=…").
support::Result<BusConnection> connect_bus(std::string_view address);

class NotificationSender {
 public:
  // An action the user took on one of ours (`action`: its key, "default" for a click on the
  // body); `activation_token`: the xdg-activation token the server sent with it (its
  // ActivationToken signal right before ActionInvoked), or empty.
  using Activated =
      std::function<void(std::uint32_t id, const std::string& action, const std::string& activation_token)>;
  // The server's id of the notification, or the error text: the D-Bus error's message, or
  // "no session bus" when the sender has no connection.
  using Done = std::function<void(support::Result<std::uint32_t>)>;

  static constexpr std::size_t max_tracked = 1024;

  // `connection` may be null: every send then fails at once (in the caller's thread). The sender
  // takes its own reference.
  NotificationSender(GDBusConnection* connection, Activated on_action);
  ~NotificationSender();
  NotificationSender(const NotificationSender&) = delete;
  NotificationSender& operator=(const NotificationSender&) = delete;

  void send(DisplayRequest request, Done done = {});

 private:
  struct State;
  std::shared_ptr<State> state_;
  guint action_subscription_ = 0;
  guint token_subscription_ = 0;
  guint closed_subscription_ = 0;
  guint owner_subscription_ = 0;
};

}  // namespace velvix::services
