// Desktop queries and actions of the GTK backend that belong to no window: displays, the pointer,
// and showing files in the file manager.
#pragma once

#include <functional>

#include <string>
#include <string_view>
#include <vector>

#include "framework/core/backend.hpp"

namespace fw::gtk {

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

}  // namespace fw::gtk
