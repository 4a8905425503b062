// The window-state file. Input: the file's text.
//   - text that reads gives records that write and read back to the same records, and writing
//     them again gives the same text (so a restart never drifts).
#include "src/persistence/window_state.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace ps = velvix::persistence;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto states = ps::parse_window_states(fuzz::text(data, size));
  if (!states) {
    FUZZ_CHECK(!states.error().text.empty(), "");
    return 0;
  }
  const std::string text = ps::serialize_window_states(*states);
  auto again = ps::parse_window_states(text);
  FUZZ_CHECK(again.has_value(), text);
  FUZZ_CHECK(*again == *states, text);
  FUZZ_CHECK(ps::serialize_window_states(*again) == text, text);
  return 0;
}
