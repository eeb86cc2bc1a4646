/*
 * Counts work in progress across the whole process and runs a serial queue on a thread of its own.
 * post() begins an activity before the task is queued, and runPostedTask ends it after the task
 * and its captures are gone; the end that brings the count to zero calls the idle observer.
 * ActivityToken applies the same begin and end to work that is not a queued task. SerialQueue
 * passes tasks from the posting threads to its single thread through a deque guarded by a mutex
 * and a condition variable.
 */
#include "base/task_queue.h"

#include <atomic>
#include <deque>
#include <thread>
#include <utility>

#include "base/mutex.h"
#include "base/thread_name.h"

namespace quorin {

// The count is an atomic of its own: every post and every reply changes it,
// from every thread, and a lock there made the threads of a round trip wait
// for each other. The lock guards only the observer.
struct ActivityTracker::State {
  std::atomic<long> count{0};
  Mutex mutex;
  std::function<void()> observer GUARDED_BY(mutex);
};

ActivityTracker& ActivityTracker::shared() {
  // Allocated once and never deleted, so the tracker is still usable from static destructors.
  static ActivityTracker* tracker = new ActivityTracker();
  return *tracker;
}

ActivityTracker::State& ActivityTracker::state() const {
  static State* state = new State();
  return *state;
}

void ActivityTracker::begin() { state().count.fetch_add(1, std::memory_order_acq_rel); }

void ActivityTracker::end() {
  State& s = state();
  // fetch_sub returns the previous value, so only the call that takes the count from 1 to 0 goes
  // on. The observer is copied under the lock and called after the lock is released, so it may
  // call setIdleObserver without deadlocking; a begin on another thread may already have made the
  // tracker busy again by then.
  if (s.count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::function<void()> observer;
  {
    MutexLock lock(s.mutex);
    observer = s.observer;
  }
  if (observer) observer();
}

bool ActivityTracker::idle() const { return state().count.load(std::memory_order_acquire) == 0; }

void ActivityTracker::setIdleObserver(std::function<void()> observer) {
  State& s = state();
  MutexLock lock(s.mutex);
  s.observer = std::move(observer);
}

void runPostedTask(Task task) {
  task();
  task = nullptr;
  ActivityTracker::shared().end();
}

ActivityToken::ActivityToken() { ActivityTracker::shared().begin(); }

// The moved-from token stops counting, so the single begin made by the constructor is matched by
// exactly one end.
ActivityToken::ActivityToken(ActivityToken&& other) noexcept : live_(other.live_) {
  other.live_ = false;
}

ActivityToken::~ActivityToken() {
  if (live_) ActivityTracker::shared().end();
}

namespace {

class SerialQueue final : public TaskQueue {
 public:
  explicit SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { runLoop(); }) {}

  ~SerialQueue() override {
    {
      MutexLock lock(mutex_);
      // stopping_ is set under the lock, so runLoop, which tests it while holding the lock, cannot
      // miss the notify that follows.
      stopping_ = true;
    }
    wake_.notifyOne();
    thread_.join();
  }

  void post(Task task) override {
    // begin comes before the task is visible to the thread, so the count cannot reach zero between
    // the post and the run.
    ActivityTracker::shared().begin();
    {
      MutexLock lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notifyOne();
  }

  bool isCurrent() const override { return std::this_thread::get_id() == thread_.get_id(); }
  const std::string& label() const override { return label_; }
  bool hasWaitingTasks() const override {
    MutexLock lock(mutex_);
    return !tasks_.empty();
  }

 private:
  void runLoop() {
    nameCurrentThread(label_);
    MutexLock lock(mutex_);
    for (;;) {
      while (!stopping_ && tasks_.empty()) wake_.wait(mutex_);
      if (tasks_.empty()) return;  // stopping, and everything posted has run
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is released while the task runs, so post() and hasWaitingTasks() from that task
      // or from other threads do not block.
      lock.unlock();
      runPostedTask(std::move(task));
      lock.lock();
    }
  }

  const std::string label_;
  mutable Mutex mutex_;
  CondVar wake_;
  std::deque<Task> tasks_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;      // last: starts after the fields above exist
};

}  // namespace

std::unique_ptr<TaskQueue> newSerialQueue(std::string label) {
  return std::make_unique<SerialQueue>(std::move(label));
}

}  // namespace quorin
