#include "framework/core/hotkey.hpp"

#include <utility>

namespace fw {

std::string code_name(std::uint8_t code) {
  if (code >= codes::digit0 && code < codes::digit0 + 10) return "Digit" + std::to_string(code - codes::digit0);
  if (code >= codes::key_a && code < codes::key_a + 26)
    return std::string("Key") + static_cast<char>('A' + (code - codes::key_a));
  return "Unidentified";
}

// The views point at string literals, so they stay valid for the whole run. Code 34 is letter
// index 15 and yields "AD10".
std::string_view xkb_key_name(std::uint8_t code) {
  // Letters A..Z at their US-layout places: row AD is Q..P, AC is A..L, AB is Z..M.
  static constexpr std::string_view letters[26] = {
      "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08", "AC07", "AC08", "AC09", "AB07",
      "AB06", "AD09", "AD10", "AD01", "AD04", "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01"};
  // Digits 0..9 on the top row: 1..9 are AE01..AE09, 0 is AE10.
  static constexpr std::string_view digits[10] = {"AE10", "AE01", "AE02", "AE03", "AE04",
                                                  "AE05", "AE06", "AE07", "AE08", "AE09"};
  if (code >= codes::digit0 && code < codes::digit0 + 10) return digits[code - codes::digit0];
  if (code >= codes::key_a && code < codes::key_a + 26) return letters[code - codes::key_a];
  return {};
}

std::string debug_string(const HotKey& h) {
  constexpr std::pair<std::uint32_t, const char*> names[] = {
      {modifiers::alt, "ALT"}, {modifiers::control, "CONTROL"}, {modifiers::meta, "META"},
      {modifiers::shift, "SHIFT"}, {modifiers::super, "SUPER"}};
  std::string mods;
  // Table order, not bit order, sets the text: 0x2200 gives "SHIFT | SUPER". Bits outside the
  // table are skipped, and no bits gives "Modifiers()".
  for (auto [bit, name] : names) {
    if (!(h.mods & bit)) continue;
    if (!mods.empty()) mods += " | ";
    mods += name;
  }
  return "HotKey { mods: Modifiers(" + mods + "), key: " + code_name(h.key) + ", id: " + std::to_string(h.id) + " }";
}

std::unexpected<support::Error> already_registered(const HotKey& hotkey) {
  return support::fail("HotKey already registered: " + debug_string(hotkey), support::ErrorKind::taken);
}

}  // namespace fw
