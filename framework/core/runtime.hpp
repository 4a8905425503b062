// The asynchronous runtime: a small pool of worker threads for add-on and background work.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace fw {

class Runtime {
 public:
  explicit Runtime(std::size_t threads = 2);
  ~Runtime();  // stops taking work; workers busy with a task finish it on their own (never joined)
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace fw
