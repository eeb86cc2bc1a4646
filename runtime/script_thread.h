#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "base/mutex.h"
#include "base/task_queue.h"

namespace quorin::script {

// The JavaScript thread: a serial queue with a thread of its own plus timers.
// Posted tasks run in order, each to its end, and count in the
// ActivityTracker until they have run. Pending timers do not count; a timer
// that comes due runs as a counted task. Tasks go before due timers, so a
// busy interval cannot starve replies and events.
class ScriptThread final : public TaskQueue {
 public:
  using TimerId = uint64_t;
  using Clock = std::chrono::steady_clock;

  explicit ScriptThread(std::string label);
  // Runs the tasks already posted (and those they post), drops the timers,
  // joins the thread. Not on the thread itself. Idempotent; the destructor
  // calls it. No task may be posted after it.
  void finish();
  ~ScriptThread() override;

  void post(Task task) override;  // any thread
  bool isCurrent() const override;
  const std::string& label() const override { return label_; }

  // Calls `fire` after `delay`, and then every `interval` when it is not
  // zero, until cancelled. This thread only. Ids are never reused.
  TimerId startTimer(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                     std::function<void()> fire);
  // Forgets the timer (its function is destroyed at once, or after its run
  // when it is firing now). Unknown ids are ignored. This thread only.
  void cancelTimer(TimerId id);
  // Forgets every timer. This thread only.
  void cancelAllTimers();
  // True while a timer has not fired (timeout) or not been cancelled
  // (interval). Any thread.
  bool hasPendingTimers() const { return timerCount_.load(std::memory_order_acquire) > 0; }

 private:
  struct Timer {
    Clock::time_point due;
    std::chrono::milliseconds interval;
    std::shared_ptr<std::function<void()>> fire;
  };

  void runLoop();
  // Takes the earliest due timer, or returns null and sets `next` to the
  // earliest deadline. A timer taken counts as work (ActivityTracker) until
  // the caller ends it after the run.
  std::shared_ptr<std::function<void()>> takeDueTimerLocked(Clock::time_point now, Clock::time_point* next)
      REQUIRES(mutex_);
  void eraseTimerLocked(TimerId id) REQUIRES(mutex_);

  const std::string label_;
  Mutex mutex_;
  CondVar wake_;
  std::deque<Task> tasks_ GUARDED_BY(mutex_);
  // About tasks_.size(), read while spinning: raised after a post's lock is
  // released, lowered under the lock, so for a moment it may be one below
  // (even -1); tasks_ under the lock is the truth.
  std::atomic<long> queued_{0};
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool sleeping_ GUARDED_BY(mutex_) = false;
  std::map<TimerId, Timer> timers_ GUARDED_BY(mutex_);
  std::set<std::pair<Clock::time_point, TimerId>> dueOrder_ GUARDED_BY(mutex_);
  TimerId nextTimerId_ GUARDED_BY(mutex_) = 1;
  std::atomic<size_t> timerCount_{0};
  std::thread thread_;  // last: starts after the fields above exist
};

}  // namespace quorin::script
