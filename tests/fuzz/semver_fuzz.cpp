// Semantic versions. Input: up to three versions, one a line.
//   - a version that parses has the input as its canonical text, and the text parses back to it;
//   - the order is antisymmetric, transitive over the three, and equal only for equal texts.
#include <compare>
#include <optional>
#include <vector>

#include "support/semver/semver.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace sv = support::semver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::text(data, size);
  std::vector<sv::Version> versions;
  for (int i = 0; i < 3 && !rest.empty(); ++i) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    auto v = sv::parse(line);
    if (!v) {
      FUZZ_CHECK(!v.error().text.empty(), std::string(line));
      continue;
    }
    FUZZ_CHECK(sv::to_string(*v) == line, std::string(line) + " -> " + sv::to_string(*v));
    auto again = sv::parse(sv::to_string(*v));
    FUZZ_CHECK(again.has_value() && *again == *v && (*again <=> *v) == 0, std::string(line));
    versions.push_back(std::move(*v));
  }
  for (const auto& a : versions) {
    for (const auto& b : versions) {
      const auto ab = a <=> b;
      const auto ba = b <=> a;
      FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), sv::to_string(a) + " / " + sv::to_string(b));
      FUZZ_CHECK((ab == 0) == (a == b), sv::to_string(a) + " / " + sv::to_string(b));
      FUZZ_CHECK((ab == 0) == (sv::to_string(a) == sv::to_string(b)), sv::to_string(a) + " / " + sv::to_string(b));
      for (const auto& c : versions) {
        if (ab <= 0 && (b <=> c) <= 0)
          FUZZ_CHECK((a <=> c) <= 0, sv::to_string(a) + " / " + sv::to_string(b) + " / " + sv::to_string(c));
      }
    }
  }
  return 0;
}
