// The one way to ask "is it still there?": an owner holds a Lifetime, and whatever may outlast the
// owner (a callback queued on the main loop, an answer on its way from another thread) holds a
// Lifetime::Watch instead of a pointer it cannot trust. The lifetime ends once, by `end()` or with
// the owner; any thread may end it or watch it.
#pragma once

#include <atomic>
#include <memory>

namespace support {

class Lifetime {
 public:
  class Watch {
   public:
    Watch() = default;  // watches nothing: never alive
    bool alive() const { return flag_ && flag_->load(std::memory_order_acquire); }

   private:
    friend class Lifetime;
    explicit Watch(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    std::shared_ptr<const std::atomic<bool>> flag_;
  };

  Lifetime() = default;
  ~Lifetime() { end(); }
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  bool alive() const { return flag_->load(std::memory_order_acquire); }
  // Ends it; true for the one call that did.
  bool end() { return flag_->exchange(false, std::memory_order_acq_rel); }
  Watch watch() const { return Watch(flag_); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace support
