// A System that records what installation asks of it, and answers as the test scripts it.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "src/update/system.hpp"

namespace velvix::testing {

class RecordingSystem final : public velvix::update::System {
 public:
  struct Call {
    std::string what;  // "spawn", "run", "shell", "exit"
    std::string program;
    std::vector<std::string> args;  // for "shell": the one parameter string
    std::string program_bytes;      // the program file's content when it was started or run
  };

  std::vector<Call> calls;
  std::optional<std::string> spawn_error;
  support::Result<int> run_result = 0;
  std::optional<std::string> shell_error;
  std::function<void()> during_run;  // e.g. look at the package while the installer "runs"

  support::Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    calls.push_back({"spawn", program.string(), args, read(program)});
    if (spawn_error) return support::fail(*spawn_error);
    return {};
  }

  support::Result<int> run(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    calls.push_back({"run", program.string(), args, args.size() == 3 ? read(args[2]) : std::string()});
    if (during_run) during_run();
    return run_result;
  }

  support::Result<void> shell_open(const std::string& program, const std::string& parameters) override {
    calls.push_back({"shell", program, {parameters}, read(program)});
    if (shell_error) return support::fail(*shell_error);
    return {};
  }

  void exit_process(int status) override { calls.push_back({"exit", std::to_string(status), {}, {}}); }

  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.what);
    return out;
  }

 private:
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

}  // namespace velvix::testing
