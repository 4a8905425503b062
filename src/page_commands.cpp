#include "src/page_commands.hpp"

#include <cstdint>

#include "src/settings_window.hpp"
#include "support/json_args/json_args.hpp"

namespace velvix {

bool handle_page_command(fw::Invoke& invoke) {
  const std::string& name = invoke.command();
  if (name == "open_settings") {
    open_settings_window(invoke.app());
    invoke.resolve(nullptr);
    return true;
  }
  if (name == "set_badge_count") {
    // The count is checked and then has no further effect: there is no badge to show on Linux.
    auto count = support::json_args::required<std::uint32_t>(invoke.args(), name, "count");
    if (!count) invoke.reject(count.error().text);
    else invoke.resolve(nullptr);
    return true;
  }
  return false;
}

}  // namespace velvix
