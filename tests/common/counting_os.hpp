// The real file calls, counting the files written and failing calls on demand: for tests of what
// writes files (stores, window state) to count writes, see which threads wrote, or inject faults.
#pragma once

#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fs/atomic_file.hpp"

namespace velvix::testing {

class CountingOs final : public support::fs::Os {
 public:
  // A write is counted when its file replaces the target (the rename succeeds).
  int rename(const char* from, const char* to) override {
    const int r = Os::rename(from, to);
    {
      const std::scoped_lock lock(mutex_);
      if (r == 0) ++writes_;
      writers_.push_back(std::this_thread::get_id());
    }
    changed_.notify_all();
    return r;
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (const int e = write_errno.load()) {
      errno = e;
      return -1;
    }
    return Os::write(fd, data, std::min(size, max_chunk.load()));
  }
  // Only opens that create a file fail: reading goes on.
  int open(const char* path, int flags, mode_t mode) override {
    if (const int e = open_errno.load(); e != 0 && (flags & O_CREAT) != 0) {
      errno = e;
      return -1;
    }
    return Os::open(path, flags, mode);
  }

  int writes() {
    const std::scoped_lock lock(mutex_);
    return writes_;
  }
  // Waits (a minute at most, then fails the test) until `n` files have been written.
  void wait_for_writes(int n) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return writes_ >= n; }))
      ADD_FAILURE() << "waited for " << n << " writes, saw " << writes_;
  }
  // The threads that wrote files, in order.
  std::vector<std::thread::id> writers() {
    const std::scoped_lock lock(mutex_);
    return writers_;
  }

  std::atomic<int> write_errno{0};  // every write fails with it (0: none)
  std::atomic<int> open_errno{0};   // every open that creates fails with it (0: none)
  std::atomic<std::size_t> max_chunk{static_cast<std::size_t>(-1)};  // short writes

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int writes_ = 0;
  std::vector<std::thread::id> writers_;
};

}  // namespace velvix::testing
