// Glob patterns over whole texts, as used by capability scopes (window and web-view labels,
// address patterns).
//
// "*" matches any run of characters, "/" included; "?" matches exactly one character; "[...]"
// matches one character of a class ("[!...]" or "[^...]" negates it; ranges "a-c"; a "]" first in
// the class is literal; POSIX classes such as "[:digit:]" cover ASCII only); "\" makes the next
// character literal. Matching is case-sensitive and compares Unicode code points of UTF-8 text
// (a byte that is not part of valid UTF-8 counts as one character of its own), so the result
// never depends on the process locale. A "[" without its closing "]" is literal. Malformed
// patterns (a trailing lone "\", an unknown class name) match nothing.
#pragma once

#include <string_view>

namespace support::glob {

bool matches(std::string_view pattern, std::string_view text);

}  // namespace support::glob
