// The contents the crash writer saves in turn: four states of clearly different sizes, so that a
// torn file can never pass for one of them.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace velvix::testing {

inline constexpr std::array<std::size_t, 4> kCrashPayloadSizes = {16, 4096, 65'543, 300'000};

inline nlohmann::json crash_state(std::size_t k) {
  return {{"round", k}, {"payload", std::string(kCrashPayloadSizes[k], static_cast<char>('a' + k))}};
}

}  // namespace velvix::testing
