// The asynchronous runtime: a small pool of worker threads for plugin and background work.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace fw {

class Runtime {
 public:
  explicit Runtime(std::size_t threads = 2);
  ~Runtime();  // shutdown(0) if it has not run
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);

  // Stops taking work, drops the tasks that have not started, and waits up to `limit` for the
  // running ones. Returns true when every worker has ended (they are then joined); workers still
  // busy after the limit end on their own with the process.
  bool shutdown(std::chrono::milliseconds limit);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace fw
