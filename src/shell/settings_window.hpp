// The settings window: one at most, at the workspace's settings route.
#pragma once

#include "framework/core/app.hpp"

namespace velvix {

void open_settings_window(fw::App& app);

}  // namespace velvix
