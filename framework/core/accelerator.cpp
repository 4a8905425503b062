/*
 * Turns a shortcut text into modifier flags and a key, and those back into the text a menu shows.
 * Parsing takes two passes: the first cuts the text at its separators, the second reads the last
 * token as the key and those before it as modifiers. The first bad token ends it with an error
 * quoting the whole text.
 */
#include "framework/core/accelerator.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace fw {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

support::Result<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> tokens;
  // A "+" key is written as a trailing "+" after a separator ("Ctrl++").
  std::size_t start = 0;
  // The bound is inclusive so that "Ctrl+", where start reaches 5 in a text of size 5, still
  // yields an empty last token and is refused.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    // In "Ctrl++" the first find stops at 4 and cuts off "Ctrl"; the next starts at 5 and hits the
    // last character.
    if (plus == start && plus + 1 == text.size()) {  // the key itself is "+"
      tokens.push_back(text.substr(plus, 1));
      break;
    }
    if (plus == std::string_view::npos) {
      tokens.push_back(text.substr(start));
      break;
    }
    tokens.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  Accelerator acc;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string_view t = tokens[i];
    if (t.empty()) return support::fail("invalid accelerator `" + std::string(text) + "`: empty token");
    const bool last = i + 1 == tokens.size();
    if (!last) {
      const std::string m = lower(t);
      if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control") acc.ctrl = true;
      else if (m == "shift") acc.shift = true;
      else if (m == "alt" || m == "option") acc.alt = true;
      else if (m == "super" || m == "cmd" || m == "command" || m == "meta") acc.super = true;
      else return support::fail("invalid accelerator `" + std::string(text) + "`: unknown modifier " + std::string(t));
      continue;
    }
    // One-byte keys are capitalised, so "r" and "R" give equal accelerators; longer names keep
    // their case.
    if (t.size() == 1) acc.key = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(t[0]))));
    else acc.key = std::string(t);
  }
  if (acc.key.empty()) return support::fail("invalid accelerator `" + std::string(text) + "`: no key");
  return acc;
}

// Display text only: a super shortcut reads "Windows+R" by default, which parse_accelerator()
// refuses.
std::string shown_as(const Accelerator& a, const ModifierNames& names) {
  std::string s;
  for (auto [on, name] : {std::pair{a.ctrl, names.ctrl}, {a.shift, names.shift}, {a.alt, names.alt}, {a.super, names.super}})
    if (on) s.append(name).push_back('+');
  return s + a.key;
}

}  // namespace fw
