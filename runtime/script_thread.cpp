#include "runtime/script_thread.h"

#include <cassert>

#include "base/spin_wait.h"
#include "base/thread_name.h"

namespace quorin::script {

ScriptThread::ScriptThread(std::string label)
    : label_(std::move(label)), thread_([this] { runLoop(); }) {}

ScriptThread::~ScriptThread() { finish(); }

void ScriptThread::finish() {
  assert(!isCurrent());
  if (!thread_.joinable()) return;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notifyOne();
  thread_.join();
  // Whatever timers are left die here, off the thread; the bridge cancels its
  // own (which hold script values) on the thread before this.
  std::map<TimerId, Timer> doomed;
  {
    MutexLock lock(mutex_);
    doomed.swap(timers_);
    dueOrder_.clear();
    timerCount_.store(0);
  }
}

void ScriptThread::post(Task task) {
  ActivityTracker::shared().begin();
  bool wakeNeeded;
  {
    MutexLock lock(mutex_);
    tasks_.push_back(std::move(task));
    wakeNeeded = sleeping_;
  }
  // Counted for the spinning thread only once the lock is free: a thread
  // that saw the count while the lock was still held would sleep in the
  // kernel on the lock, and cost a wake-up, which the spin is there to save.
  queued_.fetch_add(1, std::memory_order_release);
  if (wakeNeeded) wake_.notifyOne();
}

bool ScriptThread::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

ScriptThread::TimerId ScriptThread::startTimer(std::chrono::milliseconds delay,
                                               std::chrono::milliseconds interval,
                                               std::function<void()> fire) {
  assert(isCurrent());
  MutexLock lock(mutex_);
  TimerId id = nextTimerId_++;
  Clock::time_point due = Clock::now() + delay;
  timers_.emplace(id, Timer{due, interval, std::make_shared<std::function<void()>>(std::move(fire))});
  dueOrder_.emplace(due, id);
  timerCount_.store(timers_.size(), std::memory_order_release);
  return id;
}

void ScriptThread::eraseTimerLocked(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  dueOrder_.erase({it->second.due, id});
  timers_.erase(it);
  timerCount_.store(timers_.size(), std::memory_order_release);
}

void ScriptThread::cancelTimer(TimerId id) {
  assert(isCurrent());
  std::shared_ptr<std::function<void()>> doomed;
  {
    MutexLock lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    doomed = std::move(it->second.fire);
    eraseTimerLocked(id);
  }
  // The function (and what it holds) goes outside the lock.
}

void ScriptThread::cancelAllTimers() {
  assert(isCurrent());
  std::map<TimerId, Timer> doomed;
  {
    MutexLock lock(mutex_);
    doomed.swap(timers_);
    dueOrder_.clear();
    timerCount_.store(0, std::memory_order_release);
  }
}

std::shared_ptr<std::function<void()>> ScriptThread::takeDueTimerLocked(Clock::time_point now,
                                                                        Clock::time_point* next) {
  if (dueOrder_.empty()) {
    *next = Clock::time_point::max();
    return nullptr;
  }
  auto [due, id] = *dueOrder_.begin();
  if (due > now) {
    *next = due;
    return nullptr;
  }
  // A timer that comes due is a task from here until it has run. It counts
  // as work before it stops counting as pending, so that nobody watching
  // both ever sees "idle, no timer" in between.
  ActivityTracker::shared().begin();
  Timer& timer = timers_.at(id);
  std::shared_ptr<std::function<void()>> fire = timer.fire;
  if (timer.interval.count() > 0) {
    // Re-armed before it runs, so that it stays pending (and cancellable
    // from its own callback) while it runs.
    dueOrder_.erase(dueOrder_.begin());
    timer.due = now + timer.interval;
    dueOrder_.emplace(timer.due, id);
  } else {
    eraseTimerLocked(id);
  }
  return fire;
}

void ScriptThread::runLoop() {
  nameCurrentThread(label_);
  MutexLock lock(mutex_);
  for (;;) {
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      queued_.fetch_sub(1, std::memory_order_relaxed);
      lock.unlock();
      runPostedTask(std::move(task));
      lock.lock();
      continue;
    }
    if (stopping_) return;  // everything posted has run; timers are dropped
    Clock::time_point next;
    if (auto fire = takeDueTimerLocked(Clock::now(), &next)) {
      // Counted as work by takeDueTimerLocked.
      lock.unlock();
      (*fire)();
      fire = nullptr;
      ActivityTracker::shared().end();
      lock.lock();
      continue;
    }
    // Replies usually follow a call within microseconds: look for work a
    // little before paying for a sleep and a wake-up.
    if (next == Clock::time_point::max() || next - Clock::now() > kSpinBeforeSleep) {
      lock.unlock();
      bool arrived = spinUntil([this] { return queued_.load(std::memory_order_acquire) > 0; });
      lock.lock();
      if (arrived) continue;
    }
    sleeping_ = true;
    if (next == Clock::time_point::max()) {
      while (!stopping_ && tasks_.empty()) wake_.wait(mutex_);
    } else {
      while (!stopping_ && tasks_.empty() && wake_.waitUntil(mutex_, next)) {
      }
    }
    sleeping_ = false;
  }
}

}  // namespace quorin::script
