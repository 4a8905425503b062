// The process calls installation makes, behind one seam so tests can record them instead.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/common/result.hpp"

namespace velvix::update {

class System {
 public:
  virtual ~System() = default;

  // Starts `program` (an absolute path, never searched on PATH) with `args` after its own path,
  // in a session of its own, without waiting for it. Fails with the system's text when the
  // program cannot be executed (e.g. "Exec format error (os error 8)").
  virtual support::Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;

  // Runs `program` with `args` and waits for it: its exit status, or the system's text when it
  // cannot be started; a program ended by a signal fails with "{name} was ended by signal {n}".
  virtual support::Result<int> run(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;

  // The Windows shell's "open" of `program` with one parameter string (ShellExecuteW, SW_SHOW).
  // Fails where there is no such shell.
  virtual support::Result<void> shell_open(const std::string& program, const std::string& parameters) = 0;

  // Ends the process at once with `status`, after flushing the standard streams; no exit
  // handlers run. Only a stand-in returns.
  virtual void exit_process(int status) = 0;
};

// The real calls: posix_spawn (new session, default signal dispositions), waitpid, _exit.
System& real_system();

}  // namespace velvix::update
