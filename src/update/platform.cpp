/*
 * Builds the ordered platform names under which an installer is looked up, and reports the
 * operating system and processor this code was compiled for. Those two come from preprocessor
 * tests, so they describe the build, not the machine it runs on.
 */
#include "src/update/platform.hpp"

namespace velvix::update {

std::vector<std::string> platform_keys(const Target& target) {
  std::vector<std::string> keys;
  const std::string base = target.os + "-" + target.arch;
  // The more specific key goes first because the lookup takes the first one present.
  if (!target.bundle_type.empty() && target.bundle_type != "unknown") keys.push_back(base + "-" + target.bundle_type);
  keys.push_back(base);
  return keys;
}

std::string key_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + keys[i] + "\"";
  }
  return out + "]";
}

std::string_view build_os() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

std::string_view build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

}  // namespace velvix::update
