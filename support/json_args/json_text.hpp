// JSON text as it arrives from a script engine, made safe for the native reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace support::json_text {

// How deep page input may nest (arrays and objects). Anything deeper is refused before any
// recursive code (copy, compare, dump) runs on it.
inline constexpr std::size_t max_depth = 512;
// The text for a value nested deeper than that.
inline constexpr std::string_view too_deep = "JSON value nested deeper than 512 levels";

// A script engine's JSON text may hold a lone UTF-16 surrogate as a \uXXXX escape (text cut inside
// an emoji), which has no UTF-8 form and which nlohmann-json refuses. Each one becomes \uFFFD, as
// the web platform's USVString conversion does; pairs and escaped backslashes ("\\uD800" is text,
// not an escape) are kept as they are.
std::string replace_lone_surrogates(std::string_view json);

// 0 when `value` nests at most `limit` levels (a scalar is level 0, a flat array or object 1);
// otherwise a depth beyond the limit. Iterative; nothing is allocated for a scalar.
std::size_t depth_beyond(const nlohmann::json& value, std::size_t limit = max_depth);

}  // namespace support::json_text
