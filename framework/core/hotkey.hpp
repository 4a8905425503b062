// System-wide key combinations. Modifier bits and key codes follow the W3C UI Events naming
// (keyboard-types numbering): Shift 0x200, Super 0x2000, "KeyP" 34.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/common/result.hpp"

namespace fw {

namespace modifiers {
inline constexpr std::uint32_t alt = 0x01;
inline constexpr std::uint32_t control = 0x08;
inline constexpr std::uint32_t meta = 0x40;
inline constexpr std::uint32_t shift = 0x200;
inline constexpr std::uint32_t super = 0x2000;
}  // namespace modifiers

namespace codes {
inline constexpr std::uint8_t digit0 = 5;   // Digit0..Digit9 = 5..14
inline constexpr std::uint8_t key_a = 19;   // KeyA..KeyZ = 19..44
inline constexpr std::uint8_t key_o = 33;
inline constexpr std::uint8_t key_p = 34;
}  // namespace codes

struct HotKey {
  std::uint32_t mods = 0;
  std::uint8_t key = 0;
  std::uint32_t id = 0;

  static HotKey make(std::uint32_t mods, std::uint8_t key) {
    return {mods, key, (mods << 16) | key};
  }
  friend bool operator==(const HotKey&, const HotKey&) = default;
};

// "HotKey { mods: Modifiers(SHIFT | SUPER), key: KeyP, id: 570425378 }"
std::string debug_string(const HotKey& hotkey);
// "HotKey already registered: {debug_string}", of kind ErrorKind::taken: another holds it.
std::unexpected<support::Error> already_registered(const HotKey& hotkey);
// "KeyP", "Digit1", … ("Unidentified" for codes outside the letters and digits).
std::string code_name(std::uint8_t code);
// The XKB name of the key at a code's position ("KeyP" is the key right of O on a US keyboard:
// "AD10"; "Digit1" is "AE01", "Digit0" "AE10"); empty for codes outside the letters and digits.
// A key code names a place on the keyboard, not a letter: looked up by this name, the key stays
// where it is under Dvorak, AZERTY or a Cyrillic layout.
std::string_view xkb_key_name(std::uint8_t code);

enum class HotKeyState { pressed, released };

}  // namespace fw
