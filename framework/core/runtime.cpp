#include "framework/core/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace fw {

// The queue outlives the Runtime: a worker still running a task (a stalled download, say) when
// the limit of shutdown() has passed keeps it alive and ends with the process.
struct Runtime::Shared {
  std::mutex mutex;
  std::condition_variable cv;       // work or stop
  std::condition_variable ended;    // a worker has left its loop
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::size_t running = 0;          // workers still in their loop
  std::vector<std::thread> threads;
  bool shut = false;
};

Runtime::Runtime(std::size_t threads) : shared_(std::make_shared<Shared>()) {
  shared_->running = threads;
  for (std::size_t i = 0; i < threads; ++i) {
    shared_->threads.emplace_back([s = shared_] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(s->mutex);
          s->cv.wait(lock, [&] { return s->stopping || !s->tasks.empty(); });
          if (s->stopping) break;
          task = std::move(s->tasks.front());
          s->tasks.pop_front();
        }
        task();
      }
      std::lock_guard lock(s->mutex);
      --s->running;
      s->ended.notify_all();
    });
  }
}

Runtime::~Runtime() { shutdown(std::chrono::milliseconds(0)); }

bool Runtime::shutdown(std::chrono::milliseconds limit) {
  std::deque<std::function<void()>> dropped;  // destroyed outside the lock
  bool all_ended = false;
  {
    std::unique_lock lock(shared_->mutex);
    if (shared_->shut) return shared_->running == 0;
    shared_->stopping = true;
    dropped.swap(shared_->tasks);
    shared_->cv.notify_all();
    all_ended = shared_->ended.wait_for(lock, limit, [&] { return shared_->running == 0; });
    shared_->shut = true;
  }
  for (std::thread& t : shared_->threads) {
    if (all_ended) t.join();
    else t.detach();
  }
  shared_->threads.clear();
  return all_ended;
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
