// Errors as values: every fallible operation of the project returns Result<T>,
// whose error carries the exact description text that callers log or hand on.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace support {

struct Error {
  std::string text;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error{std::move(text)}); }

}  // namespace support
