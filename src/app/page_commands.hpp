// The program's own page commands, open to every page of either window.
#pragma once

#include "framework/core/command.hpp"

namespace velvix {

// `set_badge_count` and `open_settings`.
fw::CommandTable page_commands();

}  // namespace velvix
