// Well-formed UTF-8: checking and repairing text from outside (environment, pages, files).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support::utf8 {

// The length of the longest well-formed prefix of `in` (no surrogates, no overlong forms, nothing
// above U+10FFFF).
std::size_t valid_prefix(std::string_view in);

inline bool is_valid(std::string_view in) { return valid_prefix(in) == in.size(); }

// The length of the well-formed sequence at the start of `s` and its code point; 0 when the
// sequence is ill-formed or `s` is empty (Unicode, table 3-7).
std::size_t decode(std::string_view s, char32_t& code);

// `in` with each maximal ill-formed subpart replaced by U+FFFD (the Unicode standard's practice,
// as the web platform decodes).
std::string repair(std::string_view in);
// `in` with each byte of an ill-formed sequence replaced by its own U+FFFD (how Windows' lossy
// conversion of a command line reads it).
std::string repair_each_byte(std::string_view in);

}  // namespace support::utf8
