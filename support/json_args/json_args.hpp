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
// Provided: every integer type but bool and the character types ("u8", "u32", "i64", ...; the
// 8-bit std::uint8_t and std::int8_t count as integers, char does not), float and double ("f32",
// "f64"; integers are accepted and converted), bool, std::string, nlohmann::json (any value, null
// included), std::optional<T> (null -> nullopt), std::vector<T>, std::pair<A, B> (from a
// two-element array), std::map<std::string, T>, and any struct that lists its fields (below).
//
// A struct lists its fields once, in the order they are read, in a `fields` table:
//
//   struct SetArgs {
//     ResourceId rid;
//     std::optional<bool> quiet;
//     bool replace = false;
//     Point at;  // a struct with a `fields` table of its own, read from an object
//     static constexpr auto fields = std::tuple{field("rid", &SetArgs::rid), field("quiet", &SetArgs::quiet),
//                                               defaulted("replace", &SetArgs::replace), field("at", &SetArgs::at)};
//   };
//
// `decode_fields<SetArgs>(args, command)` reads it as the arguments of a command, with the texts
// above; `Decode<SetArgs>` reads it from an object inside an argument (see "Tables of fields").
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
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

// The types that hold text; signed char and unsigned char are std::int8_t and std::uint8_t.
template <class T>
inline constexpr bool is_character_v = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
                                       std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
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

// `decode()`'s result, its error the whole text for argument `key`.
template <class F>
auto decode_at_with(F&& decode, std::string_view command, std::string_view key) -> decltype(decode()) {
  try {
    auto decoded = decode();
    if (!decoded) return fail(args_error(command, key, decoded.error().text));
    return decoded;
  } catch (const nlohmann::json::exception& e) {
    // A decoder checks the kind before it reads, so this is a decoder's fault; still an error value.
    return fail(args_error(command, key, e.what()));
  }
}

template <class T>
Result<T> decode_at(const nlohmann::json& value, std::string_view command, std::string_view key) {
  return decode_at_with([&] { return Decode<T>::from(value); }, command, key);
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

// ---- Tables of fields ---------------------------------------------------------------------------
//
// The entries of a `fields` table:
//   field(key, member)         a std::optional<T> member is optional: absent or null -> nullopt,
//                              anything else must be a T; a member of any other type is required.
//   field(key, member, read)   the same, the value read by `read` (const json& -> Result<T>, for
//                              std::optional<T> too) instead of Decode<T>.
//   defaulted(key, member)     absent keeps the member's initial value; present, null included, it
//                              must be a T (so a std::optional<T> member refuses null).
//   checked(key, accept)       nothing is kept; present, null included, `accept` (const json& ->
//                              Result<void>) must pass it.
// The first entry that fails stops the reading; members not in the table keep their initial values.
//
// Read as a command's arguments (`decode_fields`) the texts are those of `required` / `optional`,
// and null arguments count as none. Read from an object inside an argument (`Decode<S>`) the texts
// are bare reasons: "invalid type: {found}, expected a map" for a value that is no object (null
// included), "missing field `{key}`" for an absent required member, and the member's own reason.

namespace detail {

template <class T>
struct is_optional : std::false_type {
  using value_type = T;
};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
  using value_type = T;
};

struct ByDecode {};  // a field read with Decode<T>

}  // namespace detail

// One named member of struct S.
template <class S, class T, class Read = detail::ByDecode>
struct Field {
  using value_type = typename detail::is_optional<T>::value_type;  // what the JSON value is read as
  std::string_view key;
  T S::*member;
  bool defaulted = false;
  Read read{};
};

// One named member that is checked and not kept.
struct Checked {
  std::string_view key;
  Result<void> (*accept)(const nlohmann::json&);
};

template <class S, class T>
constexpr Field<S, T> field(std::string_view key, T S::*member) {
  return {key, member};
}

template <class S, class T>
constexpr Field<S, T, Result<typename Field<S, T>::value_type> (*)(const nlohmann::json&)> field(
    std::string_view key, T S::*member, Result<typename Field<S, T>::value_type> (*read)(const nlohmann::json&)) {
  return {key, member, false, read};
}

template <class S, class T>
constexpr Field<S, T> defaulted(std::string_view key, T S::*member) {
  return {key, member, true};
}

constexpr Checked checked(std::string_view key, Result<void> (*accept)(const nlohmann::json&)) { return {key, accept}; }

// Success for an object, else the reason "invalid type: {found}, expected a map".
Result<void> expect_map(const nlohmann::json& value);

// A struct with a `fields` table.
template <class T>
concept has_fields = requires { T::fields; };

namespace detail {

// Where a table is read from: the arguments of a command ...
struct CommandArgs {
  const nlohmann::json& args;
  std::string_view command;

  Result<const nlohmann::json*> find(std::string_view key) const { return lookup(args, command, key); }
  std::string missing(std::string_view key) const { return args_error(command, key, missing_key(command, key)); }
  template <class F>
  auto read(std::string_view key, F&& decode) const {
    return decode_at_with(std::forward<F>(decode), command, key);
  }
};

// ... or an object inside an argument.
struct Object {
  const nlohmann::json& object;

  Result<const nlohmann::json*> find(std::string_view key) const;
  std::string missing(std::string_view key) const;
  template <class F>
  auto read(std::string_view, F&& decode) const {
    return std::forward<F>(decode)();
  }
};

template <class S, class T, class Read, class From>
Result<void> read_entry(S& out, const Field<S, T, Read>& f, const From& from) {
  using V = typename Field<S, T, Read>::value_type;
  constexpr bool nullable = is_optional<T>::value;
  SUPPORT_TRY_ASSIGN(const nlohmann::json* found, from.find(f.key));
  if (found == nullptr || (nullable && !f.defaulted && found->is_null())) {
    if (f.defaulted && found == nullptr) return {};
    if constexpr (nullable) {
      out.*(f.member) = std::nullopt;
      return {};
    } else {
      return fail(from.missing(f.key));
    }
  }
  SUPPORT_TRY_ASSIGN(out.*(f.member), from.read(f.key, [&]() -> Result<V> {
    if constexpr (std::is_same_v<Read, ByDecode>) return Decode<V>::from(*found);
    else return f.read(*found);
  }));
  return {};
}

template <class S, class From>
Result<void> read_entry(S&, const Checked& c, const From& from) {
  SUPPORT_TRY_ASSIGN(const nlohmann::json* found, from.find(c.key));
  if (found == nullptr) return {};
  return from.read(c.key, [&] { return c.accept(*found); });
}

template <class S, class From>
Result<void> read_table(S& out, const From& from) {
  Result<void> status;
  std::apply([&](const auto&... entry) { (void)((status = read_entry(out, entry, from), status.has_value()) && ...); },
             S::fields);
  return status;
}

}  // namespace detail

// Reads the arguments of `command` into S, field by field; the error is the page's argument text.
template <class S>
  requires has_fields<S>
Result<S> decode_fields(const nlohmann::json& args, std::string_view command) {
  S out{};
  SUPPORT_TRY(detail::read_table(out, detail::CommandArgs{args, command}));
  return out;
}

// A struct with a table, from an object inside an argument.
template <class S>
  requires has_fields<S>
struct Decode<S> {
  static Result<S> from(const nlohmann::json& value) {
    SUPPORT_TRY(expect_map(value));
    S out{};
    SUPPORT_TRY(detail::read_table(out, detail::Object{value}));
    return out;
  }
};

}  // namespace support::json_args
