// What every fuzz harness shares: the entry point libFuzzer calls, and checks that end the run
// with the broken property named (a harness asserts what must hold, not only "no crash").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s:%d: property broken: %s%s%.*s\n", file, line, what, detail.empty() ? "" : ": ",
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut in two at the first 0xFF byte (a byte UTF-8 never holds); `second` is empty and
// `has_second` false when there is none.
struct Split {
  std::string_view first;
  std::string_view second;
  bool has_second = false;
};

inline Split split_ff(std::string_view input) {
  const auto at = input.find('\xff');
  if (at == std::string_view::npos) return {input, {}, false};
  return {input.substr(0, at), input.substr(at + 1), true};
}

}  // namespace fuzz

#define FUZZ_CHECK(cond, detail)                                                                  \
  do {                                                                                            \
    if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond, (detail));                               \
  } while (0)
