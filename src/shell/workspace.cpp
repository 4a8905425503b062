/*
 * Builds workspace addresses from a base and a route, and brings a window to the front.
 */
#include "src/shell/workspace.hpp"

#include <cstdlib>

#include "src/config/build_settings.hpp"
#include "support/utf8/utf8.hpp"

namespace velvix {

std::string workspace_url(std::string_view route) {
  std::string base(build::workspace_origin);
  if (const char* env = std::getenv("VELVIX_APP_URL"); env && support::utf8::is_valid(env)) base = env;
  while (route.starts_with('/')) route.remove_prefix(1);
  if (route.empty()) route = "dashboard";
  return base + "/api/go/" + std::string(route);
}

void show_and_focus_window(fw::Window& window) {
  (void)window.show();
  (void)window.unminimize();
  (void)window.set_focus();
}

}  // namespace velvix
