#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "base/task_queue.h"

namespace quorin::testing {

// A TaskQueue that runs nothing by itself: tests post, then drain with
// runUntilIdle() on their own thread, then assert. FIFO like SerialQueue, and
// every posted task counts in the ActivityTracker until it has run (or until
// the queue is destroyed, which drops the tasks never run).
class ManualQueue final : public TaskQueue {
 public:
  explicit ManualQueue(std::string label = "manual");
  ~ManualQueue() override;

  // Any thread.
  void post(Task task) override;
  // True on the thread inside runUntilIdle().
  bool isCurrent() const override;
  const std::string& label() const override { return label_; }
  bool hasWaitingTasks() const override { return pendingCount() > 0; }

  // Runs queued tasks in order, including tasks they post, until none is
  // left. Returns how many ran. Call from one thread at a time.
  size_t runUntilIdle();
  // Runs the first queued task, if there is one (tasks it posts wait):
  // a test interleaves its posts with the queue's work step by step.
  // Returns whether a task ran. Call from one thread at a time.
  bool runOne();
  // Tasks posted and not yet run. Any thread.
  size_t pendingCount() const;
  // Waits until at least `count` tasks are waiting (posted from other
  // threads) or `timeout` has passed; true when they are. Any thread but the
  // one that runs the queue.
  bool waitForPending(size_t count, std::chrono::milliseconds timeout);

 private:
  // Runs up to `limit` tasks; returns how many ran.
  size_t run(size_t limit);

  const std::string label_;
  mutable Mutex mutex_;
  std::deque<Task> tasks_ GUARDED_BY(mutex_);
  CondVar posted_;  // signalled at each post
  std::thread::id runningThread_ GUARDED_BY(mutex_);
};

}  // namespace quorin::testing
