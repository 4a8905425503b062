// Names the program uses in more than one place: its window labels and the prefix of its start-up
// and update lines.
#pragma once

#include <string>
#include <string_view>

#include "support/common/diag.hpp"

namespace velvix {

inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view settings_label = "settings";

inline constexpr std::string_view log_prefix = "[velvix-desktop] ";

// One "[velvix-desktop] …" line on standard error.
inline void log_line(std::string_view text) {
  std::string line(log_prefix);
  line += text;
  support::diag_line(line);
}

}  // namespace velvix
