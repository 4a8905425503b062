/*
 * Makes text fit for receivers that demand valid UTF-8 or XML. One decoding loop walks the
 * characters and hands each, or U+FFFD in its place, to an emitter that copies or escapes it.
 * Markup escaping works on plain bytes instead and repairs nothing, so the notification sender
 * passes its result through the repairing function.
 */
#include "src/services/text.hpp"

#include <cstdint>

#include "support/utf8/utf8.hpp"

namespace velvix::services {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

bool xml_allows(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  return c != 0xFFFE && c != 0xFFFF;
}

template <class Emit>
void for_each_char(std::string_view text, bool for_xml, Emit emit) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t code = 0;
    const std::size_t length = support::utf8::decode(text.substr(i), code);
    // NUL is replaced even outside XML, since it would cut the string short where a caller passes
    // c_str().
    if (length == 0 || code == 0 || (for_xml && !xml_allows(code))) {
      emit(replacement, 0xFFFD);
      // An undecodable byte is skipped singly so the loop advances: "a\xFF" "b" yields a, U+FFFD,
      // b.
      i += length == 0 ? 1 : length;
      continue;
    }
    emit(text.substr(i, length), code);
    i += length;
  }
}

}  // namespace

std::string well_formed_text(std::string_view text, bool for_xml) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, for_xml, [&](std::string_view bytes, char32_t) { out += bytes; });
  return out;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, true, [&](std::string_view bytes, char32_t code) {
    switch (code) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += bytes;
    }
  });
  return out;
}

std::string markup_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte is enough, as these ASCII characters never occur inside a multi-byte UTF-8
  // sequence. Quotes stay as they are.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace velvix::services
