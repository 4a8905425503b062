/*
 * Composes the Run value's text and decides from raw registry data whether the entry is on,
 * without calling the system.
 */
#include "src/services/autostart_windows.hpp"

#include <algorithm>

namespace velvix::services {

std::string run_value_data(std::string_view executable, std::span<const std::string> arguments) {
  std::string data = "\"";
  data += executable;
  data += "\" ";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) data += ' ';
    data += arguments[i];
  }
  return data;
}

bool approval_allows(std::optional<std::span<const std::uint8_t>> approval) {
  // The size test also guards last(8), which needs at least eight bytes. For twelve bytes the
  // first four are ignored, so the leading 0x02 of approval_bytes does not matter.
  if (!approval || approval->size() < 8) return true;
  return std::ranges::all_of(approval->last(8), [](std::uint8_t b) { return b == 0; });
}

bool enabled_by_registry(bool run_value_is_text, std::optional<std::span<const std::uint8_t>> approval) {
  return run_value_is_text && approval_allows(approval);
}

}  // namespace velvix::services
