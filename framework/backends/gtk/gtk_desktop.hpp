// Desktop queries and actions of the GTK backend that belong to no window: displays, the pointer,
// and showing files in the file manager.
#pragma once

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
Result<void> reveal_items(std::string_view folder, const std::vector<std::string>& items);

}  // namespace fw::gtk
