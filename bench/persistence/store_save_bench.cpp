// Saving a store that holds 1 MiB of JSON, against writing the same bytes with
// `cat > file && sync -f file`, interleaved in the same run. Prints the medians; the last line is
// the ratio of the medians, store / cat (target: at most 2.0).
//
//   bench_store_save [RUNS]     (default 21)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "src/persistence/store.hpp"
#include "support/fs/atomic_file.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// sh -c 'cat > "$1" < "$2" && sync -f "$1"'; false when it did not succeed.
bool cat_and_sync(const std::filesystem::path& target, const std::filesystem::path& source) {
  std::string sh = "/bin/sh", c = "-c", script = "cat > \"$1\" < \"$2\" && sync -f \"$1\"", zero = "sh";
  std::string t = target.string(), s = source.string();
  char* argv[] = {sh.data(), c.data(), script.data(), zero.data(), t.data(), s.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, sh.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  char tmpl[] = "/tmp/velvix-bench-store-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::filesystem::path dir = tmpl;

  // 1024 keys of 1000 characters each: about 1 MiB once written.
  velvix::persistence::LoadOptions options;
  options.auto_save = std::nullopt;
  options.create_new = true;
  const auto store = velvix::persistence::Store::open(dir / "store.json", options, {});
  for (int i = 0; i < 1024; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "key%04d", i);
    (void)store->set(key, std::string(1000, static_cast<char>('a' + i % 26)));
  }
  if (!store->save()) return 1;
  const auto bytes = support::fs::read_file(dir / "store.json");
  if (!bytes) return 1;
  const auto source = dir / "source.json";
  if (!support::fs::write_file(source, *bytes)) return 1;

  std::vector<double> ours, cat;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    if (!store->save()) return 1;
    ours.push_back(ms_since(start));
    start = Clock::now();
    if (!cat_and_sync(dir / "cat.json", source)) return 1;
    cat.push_back(ms_since(start));
  }
  std::filesystem::remove_all(dir);

  std::printf("store save, %zu bytes: median %.2f ms over %d runs\n", bytes->size(), median(ours), runs);
  std::printf("cat > file && sync -f: median %.2f ms\n", median(cat));
  std::printf("ratio store/cat: %.2f (target <= 2.0)\n", median(ours) / median(cat));
  return 0;
}
