#include "framework/core/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace fw {

// The queue outlives the Runtime: a worker still running a task (a download, say) at exit keeps it
// alive and ends with the process instead of holding up the exit.
struct Runtime::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
};

Runtime::Runtime(std::size_t threads) : shared_(std::make_shared<Shared>()) {
  for (std::size_t i = 0; i < threads; ++i) {
    std::thread([s = shared_] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(s->mutex);
          s->cv.wait(lock, [&] { return s->stopping || !s->tasks.empty(); });
          if (s->stopping) return;
          task = std::move(s->tasks.front());
          s->tasks.pop_front();
        }
        task();
      }
    }).detach();
  }
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->tasks.clear();
  }
  shared_->cv.notify_all();
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return;
    shared_->tasks.push_back(std::move(task));
  }
  shared_->cv.notify_one();
}

}  // namespace fw
