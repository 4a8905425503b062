// Typed decoding of the named arguments of a page command.
//
// A page calls a native command with a JSON object of named arguments; each routine reads the
// arguments it needs through `required<T>` / `optional<T>`, and a failure carries the exact text
// the page receives:
//
//   invalid args `{key}` for command `{command}`: {reason}
//
// where {reason} is either "command {command} missing required key {key}" or the JSON reader's
// description of the mismatch, "invalid type: {found}, expected {what}" or
// "invalid value: {found}, expected {what}" (see `describe` for {found}). Page code matches on
// these texts, so they never change shape.
//
// The arguments value: an object is read by key (exact, case-sensitive; other keys are ignored);
// null counts as "no arguments" (every key absent); anything else fails every read with the
// reason "invalid type: {found}, expected a map", under the key that was being read.
//
// Adding a type is one specialization of `Decode<T>`:
//
//   template <> struct Decode<Colour> {
//     static support::Result<Colour> from(const nlohmann::json& value);  // error text = the reason
//   };
//
// Provided: every integer type but bool and the character types ("u32", "i64", ...), float and
// double ("f32", "f64"; integers are accepted and converted), bool, std::string, nlohmann::json
// (any value, null included), std::optional<T> (null -> nullopt), std::vector<T>,
// std::pair<A, B> (from a two-element array) and std::map<std::string, T>.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/common/result.hpp"

namespace support::json_args {

// How the reader names a JSON value in its errors: "null", "boolean `true`", "integer `5`",
// "integer `-1`", "floating point `3.5`", "string \"abc\"", "sequence", "map", "byte array".
// Floats use the shortest digits that read back to the same double, always with a decimal point
// or an exponent: 3 -> "3.0", 1e16 -> "1e16", 1e-7 -> "1e-7", 0.00001 -> "0.00001".
// Strings are quoted with \" \\ \n \r \t \0 escaped and other control characters written as \u{hex}.
std::string describe(const nlohmann::json& value);

// The reasons.
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_value(const nlohmann::json& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_key(std::string_view command, std::string_view key);

// The whole text the page receives.
std::string args_error(std::string_view command, std::string_view key, std::string_view reason);

// Decode<T>::from(value) turns one JSON value into a T; its error text is the bare reason.
template <class T>
struct Decode;

namespace detail {

template <class T>
inline constexpr bool is_character_v =
    std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> ||
    std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
    std::is_same_v<T, char32_t>;

// "u8", "u16", "u32", "u64", "i8", ... as the reader names integer types.
template <class T>
std::string integer_name() {
  return (std::is_signed_v<T> ? "i" : "u") + std::to_string(std::numeric_limits<T>::digits + (std::is_signed_v<T> ? 1 : 0));
}

}  // namespace detail

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool> && !detail::is_character_v<T>)
struct Decode<T> {
  static Result<T> from(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
      const auto v = value.get<std::uint64_t>();
      if (std::in_range<T>(v)) return static_cast<T>(v);
      return fail(invalid_value(value, detail::integer_name<T>()));
    }
    if (value.is_number_integer()) {
      const auto v = value.get<std::int64_t>();
      if (std::in_range<T>(v)) return static_cast<T>(v);
      return fail(invalid_value(value, detail::integer_name<T>()));
    }
    return fail(invalid_type(value, detail::integer_name<T>()));
  }
};

template <class T>
  requires std::floating_point<T>
struct Decode<T> {
  static Result<T> from(const nlohmann::json& value) {
    if (value.is_number_float()) return static_cast<T>(value.get<double>());
    if (value.is_number_unsigned()) return static_cast<T>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<T>(value.get<std::int64_t>());
    return fail(invalid_type(value, sizeof(T) == sizeof(float) ? "f32" : "f64"));
  }
};

template <>
struct Decode<bool> {
  static Result<bool> from(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    return fail(invalid_type(value, "a boolean"));
  }
};

template <>
struct Decode<std::string> {
  static Result<std::string> from(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    return fail(invalid_type(value, "a string"));
  }
};

template <>
struct Decode<nlohmann::json> {
  static Result<nlohmann::json> from(const nlohmann::json& value) { return value; }
};

template <class T>
struct Decode<std::optional<T>> {
  static Result<std::optional<T>> from(const nlohmann::json& value) {
    if (value.is_null()) return std::optional<T>{};
    SUPPORT_TRY_ASSIGN(auto inner, Decode<T>::from(value));
    return std::optional<T>{std::move(inner)};
  }
};

template <class T>
struct Decode<std::vector<T>> {
  static Result<std::vector<T>> from(const nlohmann::json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
      SUPPORT_TRY_ASSIGN(auto item, Decode<T>::from(element));
      out.push_back(std::move(item));
    }
    return out;
  }
};

template <class A, class B>
struct Decode<std::pair<A, B>> {
  static Result<std::pair<A, B>> from(const nlohmann::json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a tuple of size 2"));
    if (value.size() != 2) return fail(invalid_length(value.size(), "a tuple of size 2"));
    SUPPORT_TRY_ASSIGN(auto first, Decode<A>::from(value[0]));
    SUPPORT_TRY_ASSIGN(auto second, Decode<B>::from(value[1]));
    return std::pair<A, B>{std::move(first), std::move(second)};
  }
};

template <class T>
struct Decode<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> from(const nlohmann::json& value) {
    if (!value.is_object()) return fail(invalid_type(value, "a map"));
    std::map<std::string, T> out;
    for (const auto& [name, element] : value.items()) {
      SUPPORT_TRY_ASSIGN(auto item, Decode<T>::from(element));
      out.emplace(name, std::move(item));
    }
    return out;
  }
};

namespace detail {

// The value under `key`, nullptr when absent; an error when `args` can hold no keys.
Result<const nlohmann::json*> lookup(const nlohmann::json& args, std::string_view command, std::string_view key);

template <class T>
Result<T> decode_at(const nlohmann::json& value, std::string_view command, std::string_view key) {
  try {
    auto decoded = Decode<T>::from(value);
    if (!decoded) return fail(args_error(command, key, decoded.error().text));
    return decoded;
  } catch (const nlohmann::json::exception& e) {
    // A decoder checks the kind before it reads, so this is a decoder's fault; still an error value.
    return fail(args_error(command, key, e.what()));
  }
}

}  // namespace detail

// Reads argument `key` of command `command` from the JSON object `args`.
// A null value counts as present: it decodes only where T accepts null (std::optional, nlohmann::json).
template <class T>
Result<T> required(const nlohmann::json& args, std::string_view command, std::string_view key) {
  SUPPORT_TRY_ASSIGN(auto found, detail::lookup(args, command, key));
  if (found == nullptr) return fail(args_error(command, key, missing_key(command, key)));
  return detail::decode_at<T>(*found, command, key);
}

// Absent or null -> std::nullopt.
template <class T>
Result<std::optional<T>> optional(const nlohmann::json& args, std::string_view command, std::string_view key) {
  SUPPORT_TRY_ASSIGN(auto found, detail::lookup(args, command, key));
  if (found == nullptr || found->is_null()) return std::optional<T>{};
  SUPPORT_TRY_ASSIGN(auto decoded, detail::decode_at<T>(*found, command, key));
  return std::optional<T>{std::move(decoded)};
}

}  // namespace support::json_args
