#include "framework/core/hotkey.hpp"

#include <utility>

namespace fw {

std::string code_name(std::uint8_t code) {
  if (code >= codes::digit0 && code < codes::digit0 + 10) return "Digit" + std::to_string(code - codes::digit0);
  if (code >= codes::key_a && code < codes::key_a + 26)
    return std::string("Key") + static_cast<char>('A' + (code - codes::key_a));
  return "Unidentified";
}

std::string debug_string(const HotKey& h) {
  constexpr std::pair<std::uint32_t, const char*> names[] = {
      {modifiers::alt, "ALT"}, {modifiers::control, "CONTROL"}, {modifiers::meta, "META"},
      {modifiers::shift, "SHIFT"}, {modifiers::super, "SUPER"}};
  std::string mods;
  for (auto [bit, name] : names) {
    if (!(h.mods & bit)) continue;
    if (!mods.empty()) mods += " | ";
    mods += name;
  }
  return "HotKey { mods: Modifiers(" + mods + "), key: " + code_name(h.key) + ", id: " + std::to_string(h.id) + " }";
}

}  // namespace fw
