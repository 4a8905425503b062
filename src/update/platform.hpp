// Platform keys: the names under which an update manifest's `platforms` map lists installers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velvix::update {

// What the build was made for and packaged as.
struct Target {
  std::string os;           // "linux", "windows", ...
  std::string arch;         // "x86_64", "x86", "arm", "aarch64"
  std::string bundle_type;  // "deb", "rpm", "appimage", "msi", "nsis" or "unknown"
};

// The keys tried in order: "{os}-{arch}-{bundle_type}" (left out when the bundle type is
// "unknown" or empty), then "{os}-{arch}". E.g. {"linux", "x86_64", "deb"} gives
// "linux-x86_64-deb", "linux-x86_64"; {"windows", "x86_64", "nsis"} gives "windows-x86_64-nsis",
// "windows-x86_64".
std::vector<std::string> platform_keys(const Target& target);

// The keys in list notation for error texts: ["a", "b"].
std::string key_list(const std::vector<std::string>& keys);

// This build's operating-system name ("linux" on Linux, "windows" on Windows, "macos", ...).
std::string_view build_os();

// This build's processor: "x86_64", "x86", "arm", "aarch64"; others by their usual name
// ("riscv64", ...).
std::string_view build_arch();

}  // namespace velvix::update
