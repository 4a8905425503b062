/*
 * Starts child processes with posix_spawn, waits for them where asked, and ends this process.
 * spawn_detached and run share spawn, which builds the argument array and takes its signal and
 * session attributes from SpawnAttributes. They differ in the session and in the wait: run keeps
 * the child in the caller's session and collects its status. real_system hands out one shared
 * instance.
 */
#include "src/update/system.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/fs/atomic_file.hpp"

extern char** environ;

namespace velvix::update {
namespace {

// posix_spawn attributes for a clean child: default signal handlers, nothing blocked.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool new_session) {
    posix_spawnattr_init(&attr_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored signals and the signal mask survive exec, so without these two calls the child would
    // inherit this process's. They take effect only through the matching flags below.
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

support::Result<pid_t> spawn(const std::filesystem::path& program, const std::vector<std::string>& args, bool new_session) {
  std::vector<std::string> strings;
  strings.reserve(args.size() + 1);
  strings.push_back(program.string());
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into `strings`, so it is filled only once that vector has stopped growing.
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  SpawnAttributes attributes(new_session);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, strings.front().c_str(), nullptr, attributes.get(), argv.data(), environ);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return support::fs::os_failure(rc);
  return pid;
}

class RealSystem final : public System {
 public:
  support::Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    SUPPORT_TRY(spawn(program, args, true));
    return {};
  }

  support::Result<int> run(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    SUPPORT_TRY_ASSIGN(auto pid, spawn(program, args, false));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      // A signal handled during the wait can interrupt it before the child has ended, so EINTR
      // waits again.
      if (errno != EINTR) return support::fs::os_failure(errno);
    }
    // WEXITSTATUS has meaning only after a normal exit, so death by signal is sorted out first.
    if (WIFSIGNALED(status)) {
      return support::fail(program.filename().string() + " was ended by signal " + std::to_string(WTERMSIG(status)));
    }
    return WEXITSTATUS(status);
  }

  support::Result<void> shell_open(const std::string&, const std::string&) override {
    return support::fail("this system has no Windows shell to start the installer");
  }

  void exit_process(int status) override {
    // _exit does not flush stdio buffers, so pending output could be lost without this.
    std::fflush(nullptr);
    _exit(status);
  }
};

}  // namespace

System& real_system() {
  static RealSystem system;
  return system;
}

}  // namespace velvix::update
