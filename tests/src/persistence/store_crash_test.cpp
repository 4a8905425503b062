// A process saving a store is killed at random moments; the file must always be one whole state.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "support/fs/atomic_file.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/src/persistence/crash_states.hpp"

extern char** environ;

namespace {

using nlohmann::json;

// The writer process with its standard output on a pipe; killed and reaped at the end of scope.
class Writer {
 public:
  explicit Writer(const std::string& file) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string program = STORE_CRASH_WRITER;
    char* argv[] = {program.data(), const_cast<char*>(file.c_str()), nullptr};
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");
  }
  ~Writer() {
    kill();
    ::close(out_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Waits until `n` more saves have completed; false if the writer ended.
  bool wait_saves(int n) {
    char buffer[64];
    while (n > 0) {
      const ssize_t got = ::read(out_, buffer, std::min<std::size_t>(sizeof buffer, static_cast<std::size_t>(n)));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      n -= static_cast<int>(got);
    }
    return true;
  }
  // SIGKILL and reap; returns whether it died of SIGKILL.
  bool kill() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(StoreCrash, KilledWhileSavingLeavesOneWholeState) {
  velvix::testing::TempDir dir;
  const auto file = dir.path() / "data" / "store.json";
  std::vector<json> states;
  for (std::size_t k = 0; k < velvix::testing::kCrashPayloadSizes.size(); ++k) states.push_back(velvix::testing::crash_state(k));

  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Writer writer(file.string());
    ASSERT_TRUE(writer.wait_saves(std::uniform_int_distribution<int>(1, 4)(random)));
    // The kill lands anywhere in the next few saves (this delay only places it; nothing waits on it).
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    ASSERT_TRUE(writer.kill());

    const auto text = support::fs::read_file(file);
    ASSERT_TRUE(text.has_value()) << text.error().text;
    const json parsed = json::parse(*text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "torn file of " << text->size() << " bytes";
    EXPECT_NE(std::find(states.begin(), states.end(), parsed), states.end()) << text->substr(0, 80);
  }
}

}  // namespace
