/*
 * Builds the error texts for JSON arguments of the wrong shape and looks keys up in them. The type
 * and value messages go through `describe`, which names the found value with the help of
 * `format_float` and `quote`. The lookups hand back a pointer into the caller's JSON, with null
 * for an absent key, so absence is a success and only a wrong type is an error.
 */
#include "support/json_args/json_args.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace support::json_args {

namespace {

// The shortest digits that read back to `v`, laid out the way the JSON reader prints floats:
// plain decimals while the decimal point falls within 16 digits of the first one (and no more
// than five zeros follow it), scientific notation with a bare exponent otherwise.
std::string format_float(double v) {
  // NaN and infinity leave first, because their text has no 'e' for the parsing below to split at.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";

  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc{}) return "NaN";  // cannot happen: 64 characters hold any double
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));

  // text is "[-]d[.ddd]e(+|-)XX"
  std::string out;
  std::size_t i = 0;
  // The sign goes out on its own and `digits` stays unsigned. Negative zero therefore prints as
  // "-0.0".
  if (text[0] == '-') {
    out += '-';
    i = 1;
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (std::size_t j = i; j < e; ++j)
    if (text[j] != '.') digits += text[j];
  // `atoi` takes the sign and the leading zero: "+01" gives 1 and "-05" gives -5.
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

  const int length = static_cast<int>(digits.size());
  // For 12.34 the text is "1.234e+01": digits "1234", exponent 1, point 2, length 4, shift -2,
  // which leads to the second branch and "12" + "." + "34".
  const int point = exponent + 1;          // digits before the decimal point
  const int shift = point - length;        // value = digits * 10^shift
  // 1e15 has point 16 and prints as "1000000000000000.0"; 1e16 has point 17 and prints as "1e16".
  // The ".0" keeps a whole float distinct from an integer.
  if (shift >= 0 && point <= 16) {         // 1234e7 -> 12340000000.0
    out += digits;
    out.append(static_cast<std::size_t>(shift), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {   // 1234e-2 -> 12.34
    // The first branch took every shift of 0 or more within this range, so `point` is less than
    // `length` here and digits remain on both sides of the dot.
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {   // 1234e-6 -> 0.001234
    out += "0.";
    // 0.00001 has point -4, so four zeros precede the 1. 0.000001 has point -5 and becomes "1e-6".
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {                                 // 1e30, 1.234e33, 5e-324
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    // Equals `exponent`, printed without the plus sign or padding of the original text: "1e+30"
    // becomes "1e30".
    out += std::to_string(point - 1);
  }
  return out;
}

void append_hex(std::string& out, unsigned code) {
  char buf[16];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, code, 16);
  out += "\\u{";
  if (ec == std::errc{}) out.append(buf, end);
  out += '}';
}

// Quoted, with the escapes a debug print of the text uses.
std::string quote(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters below 0x20.
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          append_hex(out, c);
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
          // U+0080..U+009F, the C1 control characters
          append_hex(out, static_cast<unsigned char>(s[i + 1]));
          // Skips the second byte, which the escape already covers.
          ++i;
        } else {
          // Other multi-byte characters pass through here one byte at a time, unchanged.
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

// Scalars are shown with their value, arrays and objects by kind only, so the contents of a
// container do not get into a message.
std::string describe(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Read as unsigned, since values above INT64_MAX would not survive a signed read.
    case Type::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case Type::string: return "string " + quote(value.get_ref<const std::string&>());
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    case Type::discarded: break;
  }
  return "discarded value";
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::json& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

// With key "path", command "open" and the number 5 as arguments, `lookup` gets "invalid args
// `path` for command `open`: invalid type: integer `5`, expected a map".
std::string args_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

// Null is an error here, while `lookup` takes null as having no arguments.
Result<void> expect_map(const nlohmann::json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "a map"));
  return {};
}

namespace detail {

// Callers have two things to test: the result for an error, then the pointer for null. A key whose
// value is JSON null gives a non-null pointer. The pointer is borrowed and holds only while `args`
// lives unchanged.
Result<const nlohmann::json*> lookup(const nlohmann::json& args, std::string_view command, std::string_view key) {
  // Must come before the object test, which would turn null into a type error.
  if (args.is_null()) return nullptr;
  if (!args.is_object()) return fail(args_error(command, key, invalid_type(args, "a map")));
  const auto it = args.find(std::string(key));
  if (it == args.end()) return nullptr;
  return &*it;
}

Result<const nlohmann::json*> Object::find(std::string_view key) const {
  const auto it = object.find(std::string(key));
  if (it == object.end()) return nullptr;
  return &*it;
}

// Only words the message; it does not check whether the key is there.
std::string Object::missing(std::string_view key) const {
  std::string out = "missing field `";
  out += key;
  out += '`';
  return out;
}

}  // namespace detail

}  // namespace support::json_args
