// Saves one store file again and again, cycling through the crash states, and writes one byte to
// standard output after every completed save. The crash test kills it at random moments.
//
//   store_crash_writer FILE
#include <unistd.h>

#include "src/persistence/store.hpp"
#include "tests/src/persistence/crash_states.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  velvix::persistence::LoadOptions options;
  options.auto_save = std::nullopt;
  options.create_new = true;
  const auto store = velvix::persistence::Store::open(argv[1], options, {});
  for (std::size_t i = 0;; ++i) {
    const auto state = velvix::testing::crash_state(i % velvix::testing::kCrashPayloadSizes.size());
    for (const auto& [key, value] : state.items()) {
      if (!store->set(key, value)) return 1;
    }
    if (!store->save()) return 1;
    const char done = '.';
    if (::write(STDOUT_FILENO, &done, 1) != 1) return 0;  // the test has gone
  }
}
