#pragma once

#include <chrono>

#include "base/mutex.h"

namespace quorin::bench {

// One signal from another thread, with the time it was given. The waiter
// sleeps on a condition variable; the benchmarks time from `at`, so the
// wake-up of the waiter is not part of any figure.
class Mark {
 public:
  using Clock = std::chrono::steady_clock;

  void set() {
    Clock::time_point now = Clock::now();
    {
      MutexLock lock(mutex_);
      at_ = now;
      set_ = true;
    }
    changed_.notifyAll();
  }
  Clock::time_point wait() {
    MutexLock lock(mutex_);
    while (!set_) changed_.wait(mutex_);
    set_ = false;
    return at_;
  }

 private:
  Mutex mutex_;
  CondVar changed_;
  Clock::time_point at_ GUARDED_BY(mutex_);
  bool set_ GUARDED_BY(mutex_) = false;
};

}  // namespace quorin::bench
