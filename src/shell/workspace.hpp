// The workspace address and bringing a window to the user's attention.
#pragma once

#include <string>
#include <string_view>

#include "framework/core/app.hpp"

namespace velvix {

// The workspace origin ($VELVIX_APP_URL when set and valid UTF-8, byte for byte), then "/api/go/",
// then `route` without its leading slashes ("dashboard" when nothing is left). Not validated.
std::string workspace_url(std::string_view route);

// Show, un-minimise and focus `window`; each step is tried whatever the one before did.
void show_and_focus_window(fw::Window& window);

}  // namespace velvix
