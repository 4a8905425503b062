#include "src/app/page_commands.hpp"

#include <cstdint>

#include "src/shell/settings_window.hpp"

namespace velvix {
namespace {

struct BadgeArgs {
  std::uint32_t count = 0;
  static constexpr auto fields = std::tuple{fw::arg("count", &BadgeArgs::count)};
};

}  // namespace

fw::CommandTable page_commands() {
  return {
      fw::command("open_settings", [](fw::Invoke& call) -> fw::CommandResult {
        open_settings_window(call.app());
        return nullptr;
      }),
      // The count is checked and then has no further effect: there is no badge to show on Linux.
      fw::command("set_badge_count", [](fw::Invoke&, BadgeArgs) -> fw::CommandResult { return nullptr; }),
  };
}

}  // namespace velvix
