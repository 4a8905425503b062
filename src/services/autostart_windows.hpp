// Launch at login on Windows: what the registry holds, as plain values. A Windows backend only opens
// the keys and reads or writes the values named by the entry name ("Velvix"), under HKEY_CURRENT_USER:
//
//   enable      Run key (opened, never created): REG_SZ run_value_data(...); then, only when the
//               StartupApproved\Run key opens, REG_BINARY approval_bytes
//   disable     Run key: delete the value (a missing value is the error, os error 2)
//   is_enabled  enabled_by_registry(Run value is text, the approval value's bytes if any)
//
// Error texts: os_error_text(FormatMessage's description without its line break, the error code).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velvix::services {

inline constexpr std::string_view registry_run_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view registry_approved_key =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The approval value that marks the entry switched on: 02 00 00 00 and eight zero bytes.
inline constexpr std::array<std::uint8_t, 12> approval_bytes{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The Run value's data: the path in double quotes, one space, the arguments joined with single
// spaces ("\"C:\\Velvix\\Velvix.exe\" " with no arguments).
std::string run_value_data(std::string_view executable, std::span<const std::string> arguments);

// Whether an approval value lets the entry run: a missing value, or one shorter than eight bytes,
// does; otherwise its last eight bytes must all be zero (the system writes a non-zero time stamp
// there when the user switches the entry off).
bool approval_allows(std::optional<std::span<const std::uint8_t>> approval);

// is_enabled: the Run value must exist as text; then the approval decides.
bool enabled_by_registry(bool run_value_is_text, std::optional<std::span<const std::uint8_t>> approval);

}  // namespace velvix::services
