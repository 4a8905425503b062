// Diagnostic lines: one line of text on standard error, written with a single call so that lines
// from different threads never interleave.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace support {

inline void diag_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace support
