// Accelerator texts ("CmdOrCtrl+Shift+R"): tokens joined by "+", modifiers first (any case),
// then one key.
#pragma once

#include <string>
#include <string_view>

#include "support/common/result.hpp"

namespace fw {

struct Accelerator {
  bool ctrl = false, shift = false, alt = false, super = false;
  std::string key;  // a one-character key as typed ("R", ",", "="), or a key name ("F4", "Delete")
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

support::Result<Accelerator> parse_accelerator(std::string_view text);

// What a platform calls its modifier keys.
struct ModifierNames {
  std::string_view ctrl = "Ctrl", shift = "Shift", alt = "Alt", super = "Windows";
};
inline constexpr ModifierNames windows_modifiers{};
inline constexpr ModifierNames linux_modifiers{"Ctrl", "Shift", "Alt", "Super"};

// As a menu shows it: modifiers in the order Ctrl, Shift, Alt, Windows/Super, each followed by
// "+", then the key (letters in capitals): "Ctrl+Shift+R".
std::string shown_as(const Accelerator& accelerator, const ModifierNames& names = windows_modifiers);

}  // namespace fw
