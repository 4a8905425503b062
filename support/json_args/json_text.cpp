/*
 * Two independent passes: one scans JSON text left to right, copying or replacing each escape as a
 * unit; the other walks a parsed value with its own stack to test its nesting.
 */
#include "support/json_args/json_text.hpp"

#include <vector>

namespace support::json_text {

std::string replace_lone_surrogates(std::string_view json) {
  const auto code_unit_at = [&](std::size_t pos) -> long {
    // Short or malformed input gives -1, which is neither high nor low, so probing past the end is
    // harmless.
    if (pos + 6 > json.size() || json[pos] != '\\' || json[pos + 1] != 'u') return -1;
    long value = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
      const char c = json[i];
      int digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return -1;
      }
      value = value * 16 + digit;
    }
    return value;
  };
  const auto is_high = [](long u) { return u >= 0xD800 && u <= 0xDBFF; };
  const auto is_low = [](long u) { return u >= 0xDC00 && u <= 0xDFFF; };

  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out.push_back(json[i++]);
      continue;
    }
    const long unit = code_unit_at(i);
    if (unit < 0) {  // some other escape, copied whole
      out.append(json.substr(i, 2));
      i += 2;
      continue;
    }
    if (is_high(unit) && is_low(code_unit_at(i + 6))) {
      out.append(json.substr(i, 12));
      i += 12;
    } else if (is_high(unit) || is_low(unit)) {
      out.append("\\uFFFD");
      i += 6;
    } else {
      out.append(json.substr(i, 6));
      i += 6;
    }
  }
  return out;
}

std::size_t depth_beyond(const nlohmann::json& value, std::size_t limit) {
  if (!value.is_structured()) return 0;
  // Iterative: the point is to look at values too deep for anything recursive.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> todo{{&value, 1}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    // Children are pushed only from levels within the limit, so this is limit + 1, not the full
    // depth: [[[]]] with limit 1 gives 2.
    if (depth > limit) return depth;
    for (const auto& child : *v) todo.emplace_back(&child, depth + 1);
  }
  return 0;
}

}  // namespace support::json_text
