/*
 * Keeps posted tasks in a mutex-guarded deque until a test thread drains them through run(); each
 * post begins an ActivityTracker activity, and the destructor ends one per task it drops.
 */
#include "testing/manual_queue.h"

#include <cstdint>
#include <utility>

namespace quorin::testing {

ManualQueue::ManualQueue(std::string label) : label_(std::move(label)) {}

ManualQueue::~ManualQueue() {
  // Tasks are moved out under the lock and destroyed after it is released, so their captures'
  // destructors run unlocked.
  std::deque<Task> dropped;
  {
    MutexLock lock(mutex_);
    dropped.swap(tasks_);
  }
  size_t count = dropped.size();
  dropped.clear();
  for (size_t i = 0; i < count; ++i) ActivityTracker::shared().end();
}

void ManualQueue::post(Task task) {
  ActivityTracker::shared().begin();
  MutexLock lock(mutex_);
  tasks_.push_back(std::move(task));
  posted_.notifyAll();
}

bool ManualQueue::isCurrent() const {
  MutexLock lock(mutex_);
  return runningThread_ == std::this_thread::get_id();
}

size_t ManualQueue::runUntilIdle() { return run(SIZE_MAX); }

bool ManualQueue::runOne() { return run(1) == 1; }

size_t ManualQueue::run(size_t limit) {
  size_t ran = 0;
  MutexLock lock(mutex_);
  runningThread_ = std::this_thread::get_id();
  // The lock is dropped around each task so the task can post here; with runUntilIdle's SIZE_MAX
  // limit, those tasks run in this same call.
  while (ran < limit && !tasks_.empty()) {
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    runPostedTask(std::move(task));
    ++ran;
    lock.lock();
  }
  runningThread_ = std::thread::id();
  return ran;
}

size_t ManualQueue::pendingCount() const {
  MutexLock lock(mutex_);
  return tasks_.size();
}

bool ManualQueue::waitForPending(size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(mutex_);
  while (tasks_.size() < count) {
    if (!posted_.waitUntil(mutex_, deadline)) break;
  }
  return tasks_.size() >= count;
}

}  // namespace quorin::testing
