/*
 * Builds the address of a workspace route and brings a window to the front. The base address is
 * the built-in one unless the environment gives another in valid UTF-8.
 */
#include "src/workspace.hpp"

#include <cstdlib>

#include "src/config/build_settings.hpp"

namespace velvix {
namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    // min is indexed by sequence length and refuses overlong forms: C0 AF decodes to 0x2F, below
    // the 0x80 a two-byte sequence must reach. Surrogates and values past 0x10FFFF fail too.
    if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

// Leading slashes go first, so "//reports" ends in "/api/go/reports", while "" and "/" both end in
// "/api/go/dashboard".
std::string workspace_url(std::string_view route) {
  std::string base(build::workspace_origin);
  if (const char* env = std::getenv("VELVIX_APP_URL"); env && valid_utf8(env)) base = env;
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
