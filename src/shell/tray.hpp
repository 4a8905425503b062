// The tray icon: a way back to the main window while the program runs.
#pragma once

#include <string>

#include "framework/core/app.hpp"
#include "framework/core/tray.hpp"

namespace velvix {

fw::TrayConfig tray_config(const fw::App& app);  // fails nothing: the icon may be empty
support::Result<void> build_tray(fw::App& app);
void handle_tray_menu_event(fw::App& app, const std::string& id);
void handle_tray_mouse_event(fw::App& app, const fw::TrayEvent& event);

}  // namespace velvix
