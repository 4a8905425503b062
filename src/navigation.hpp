// What the menus do to the main window: go to a workspace route, reload, zoom, documentation.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/core/app.hpp"

namespace velvix {

// The main window's page zoom in percent as last asked for: 50..300, a multiple of 10. Main thread only.
extern std::int32_t zoom_percent;

void navigate_main_window(fw::App& app, std::string_view route);
void reload_main_window(fw::App& app);
void zoom_in(fw::App& app);
void zoom_out(fw::App& app);
void reset_zoom(fw::App& app);
void apply_zoom(fw::App& app, std::int32_t percent);
void open_documentation(fw::App& app);

}  // namespace velvix
