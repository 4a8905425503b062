// Desktop queries and actions of the GTK backend that belong to no window: displays, the pointer,
// showing files in the file manager, and what lets a window brought forward take the focus.
#pragma once

#include <glib.h>

#include <functional>

#include <string>
#include <string_view>
#include <vector>

#include "framework/core/backend.hpp"

namespace fw::gtk {

// Whether GDK runs on an X11 display (false on Wayland and before GTK has opened a display).
bool on_x11();

// Every display of the default GDK display, in physical pixels; the primary one flagged.
Result<std::vector<Monitor>> monitors();
// The pointer of the default seat, physical pixels.
Result<Position> cursor_position();
// Asks the file manager (org.freedesktop.FileManager1.ShowItems on the session bus, never
// auto-started) to show `items` selected; without one, opens `folder` with its default handler.
// Asynchronous; `done` runs on the main thread.
void reveal_items(std::string folder, std::vector<std::string> items, std::function<void(Result<void>)> done);
// Whether org.kde.StatusNotifierWatcher has an owner on the session bus (false without a bus).
bool status_notifier_host_present();
// Whether the session bus can be reached.
bool session_bus_present();

// --- the focus: window managers and compositors let it move only for a recent user action ---

// The X time of a user action handled outside GDK's own event delivery (a global shortcut's key
// press), while it is handled: windows presented meanwhile use it. Main thread only.
class UserActionTime {
 public:
  explicit UserActionTime(guint32 time);
  ~UserActionTime();
  UserActionTime(const UserActionTime&) = delete;
  UserActionTime& operator=(const UserActionTime&) = delete;

 private:
  guint32 previous_;
};

// The X time of the user action being answered: the event GDK is delivering, else the action a
// UserActionTime holds; GDK_CURRENT_TIME when there is neither. Main thread only.
guint32 user_action_time();

// The xdg-activation token the desktop handed over with the user action being answered (a tray
// host's, a notification server's, the shortcut portal's): the next window brought forward on
// Wayland presents it, so the compositor lets the focus change. Main thread only.
void hand_over_activation_token(std::string token);
// The token handed over and not presented yet, taken ("" when there is none). Main thread only.
std::string take_activation_token();

}  // namespace fw::gtk
