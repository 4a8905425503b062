// What the menus do to the main window: go to a workspace route, reload, zoom, documentation.
#pragma once

#include <cstdint>
#include <string_view>

#include <mutex>

#include "framework/core/plugin.hpp"

namespace velvix {

// The main window's page zoom in percent as last asked for: 50..300, a multiple of 10. A plugin
// without commands, so the state lives and ends with the application.
class ZoomState final : public fw::Plugin {
 public:
  std::string_view name() const override { return "velvix-zoom"; }
  std::int32_t percent() const;
  // +10 / -10 within 50..300; 0 resets to 100. Returns the new percent.
  std::int32_t step(std::int32_t by);
  void set(std::int32_t percent);

 private:
  mutable std::mutex mutex_;
  std::int32_t percent_ = 100;
};

// The current zoom percent (100 when the application has no ZoomState).
std::int32_t zoom_percent(const fw::App& app);

void navigate_main_window(fw::App& app, std::string_view route);
void reload_main_window(fw::App& app);
void zoom_in(fw::App& app);
void zoom_out(fw::App& app);
void reset_zoom(fw::App& app);
void apply_zoom(fw::App& app, std::int32_t percent);
void open_documentation(fw::App& app);

}  // namespace velvix
