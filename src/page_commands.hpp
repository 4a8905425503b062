// The program's own page commands, open to every page of either window.
#pragma once

#include "framework/core/invoke.hpp"

namespace velvix {

// Answers `set_badge_count` and `open_settings`; returns false for any other name.
bool handle_page_command(fw::Invoke& invoke);

}  // namespace velvix
