// Timers on the main loop and the subscriptions of listeners.
#include "framework/core/app.hpp"

#include "framework/core/app_state.hpp"

namespace fw {

using support::fail;

// --- Timer and Subscription --------------------------------------------------------------------

namespace detail {

struct TimerState : std::enable_shared_from_this<TimerState> {
  std::weak_ptr<AppState> app;
  std::mutex mutex;
  std::chrono::milliseconds delay{0};
  std::function<void()> fn;
  std::uint64_t generation = 0;  // the wait that may fire; every restart or cancel starts a new one
  bool armed = false;
  std::function<void()> take_back;  // takes the backend's pending wait back

  void arm() {
    auto state = app.lock();
    if (!state) return;
    std::uint64_t mine = 0;
    std::chrono::milliseconds wait{0};
    std::function<void()> earlier;
    {
      std::lock_guard lock(mutex);
      mine = ++generation;
      armed = true;
      wait = delay;
      earlier = std::exchange(take_back, nullptr);
    }
    if (earlier) earlier();
    auto cancel = state->backend->post_after(wait, [self = shared_from_this(), mine] { self->fire(mine); });
    {
      std::lock_guard lock(mutex);
      // Unless a restart or cancel on another thread came in between: this wait is already stale.
      if (generation == mine) cancel = std::exchange(take_back, std::move(cancel));
    }
    if (cancel) cancel();
  }

  void disarm() {
    std::function<void()> earlier;
    {
      std::lock_guard lock(mutex);
      armed = false;
      ++generation;
      earlier = std::exchange(take_back, nullptr);
    }
    // The backend lives as long as the application; once that has gone there is nothing to take back.
    if (auto state = app.lock(); state && earlier) earlier();
  }

  void fire(std::uint64_t which) {
    std::function<void()> run;
    std::function<void()> spent;  // released outside the lock
    {
      std::lock_guard lock(mutex);
      if (!armed || which != generation) return;
      armed = false;
      run = fn;
      spent = std::exchange(take_back, nullptr);
    }
    if (run) run();
  }
};

AppState& state_of(const App& app) { return *app.state_; }

}  // namespace detail

void Timer::cancel() const {
  if (state_) state_->disarm();
}

void Timer::restart() const {
  if (state_) state_->arm();
}

void Timer::restart(std::chrono::milliseconds delay) const {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->delay = delay;
  }
  state_->arm();
}

bool Timer::pending() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->armed;
}

void Subscription::end() const {
  if (!end_ || !*end_) return;
  auto fn = std::move(*end_);
  *end_ = nullptr;
  fn();
}

Timer App::run_after(std::chrono::milliseconds delay, std::function<void()> fn) const {
  auto t = std::make_shared<detail::TimerState>();
  t->app = state_;
  t->delay = delay;
  t->fn = std::move(fn);
  t->arm();
  return Timer(std::move(t));
}

Timer App::timer(std::function<void()> fn) const {
  auto t = std::make_shared<detail::TimerState>();
  t->app = state_;
  t->fn = std::move(fn);
  return Timer(std::move(t));
}

}  // namespace fw
