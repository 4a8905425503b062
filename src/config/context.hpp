// The configuration context: everything the framework and the plugins know about Velvix,
// fixed when the program is built.
#pragma once

#include "framework/core/context.hpp"

namespace velvix::config {

inline constexpr std::string_view identifier = "ai.korvane.velvix";
inline constexpr std::string_view product_name = "Velvix";
inline constexpr std::string_view user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) VelvixDesktop/0.1.6";

fw::Context generate_context();

}  // namespace velvix::config
