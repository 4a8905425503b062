// Child processes for tests: run a tool to completion, or keep a helper server running with a
// pipe on its standard input (closing it asks the helper to stop) and its first output line read.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/common/run_tool.hpp"

namespace velvix::testing {

// A helper process that prints one line when it is ready (e.g. its port) and runs until its
// standard input closes.
class HelperProcess {
 public:
  explicit HelperProcess(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    auto argv = detail::argv_of(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("spawn " + args[0]);
    }
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') first_line_.push_back(c);
    ::close(out[0]);
  }

  ~HelperProcess() {
    ::close(stdin_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  const std::string& first_line() const { return first_line_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string first_line_;
};

}  // namespace velvix::testing
