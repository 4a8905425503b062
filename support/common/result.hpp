// Errors as values: every fallible operation of the project returns Result<T>,
// whose error carries the exact description text that callers log or hand on.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace support {

// What a caller that must branch on a failure looks at; the text is what is said about it.
enum class ErrorKind {
  other,
  os,         // the operating system refused: `os_code` is its errno
  taken,      // the name, key or place asked for is held by someone else
  cancelled,  // stopped on request
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::other;
  int os_code = 0;  // for ErrorKind::os
  // Two errors are the same when they say the same.
  friend bool operator==(const Error& a, const Error& b) { return a.text == b.text; }
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::other) {
  return std::unexpected<Error>(Error{std::move(text), kind});
}

}  // namespace support

// Handing a failure on, so a routine reads as its steps. SUPPORT_TRY(expr) evaluates the Result
// `expr` and, when it failed, returns its error from the enclosing function (whose Result may hold
// another type); SUPPORT_TRY_ASSIGN(declaration, expr) also declares a variable from the value:
//
//   SUPPORT_TRY_ASSIGN(auto url, support::url::parse(text));
//   SUPPORT_TRY(store.save());
//   return url.host();
#define SUPPORT_TRY(...)                                                                    \
  if (auto&& support_try_result = (__VA_ARGS__); !support_try_result)                     \
    return std::unexpected(std::move(support_try_result.error()));                        \
  else                                                                                     \
    static_cast<void>(0)

#define SUPPORT_TRY_ASSIGN(declaration, ...) \
  SUPPORT_TRY_ASSIGN_IMPL(declaration, SUPPORT_TRY_CONCAT(support_try_value_, __LINE__), __VA_ARGS__)
#define SUPPORT_TRY_CONCAT_IMPL(a, b) a##b
#define SUPPORT_TRY_CONCAT(a, b) SUPPORT_TRY_CONCAT_IMPL(a, b)
#define SUPPORT_TRY_ASSIGN_IMPL(declaration, value, ...)              \
  auto value = (__VA_ARGS__);                                         \
  if (!value) return std::unexpected(std::move(value.error()));       \
  declaration = std::move(*value)
