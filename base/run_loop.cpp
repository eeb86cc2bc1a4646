#include "base/run_loop.h"

#include <unistd.h>
#include <sys/syscall.h>

#include <cassert>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace quorin {

namespace {

// The process's first thread: the main thread until a loop runs somewhere.
bool onInitialThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

}  // namespace

struct MainRunLoop::State {
  const std::string label = "main";
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> tasks;       // guarded by mutex
  bool stopRequested = false;   // guarded by mutex
  // The thread inside run() or a ...ForTesting() loop, if any.
  std::thread::id runningThread;  // guarded by mutex

  // Runs the first queued task with the lock released. Expects it held and a
  // task queued.
  void runFirstLocked(std::unique_lock<std::mutex>& lock) {
    Task task = std::move(tasks.front());
    tasks.pop_front();
    lock.unlock();
    runPostedTask(std::move(task));
    lock.lock();
  }
};

MainRunLoop& MainRunLoop::shared() {
  // Never destroyed: other threads may still post while the process exits.
  static MainRunLoop* loop = new MainRunLoop();
  return *loop;
}

MainRunLoop::MainRunLoop() : state_(new State()) {}

void MainRunLoop::post(Task task) {
  ActivityTracker::shared().begin();
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

bool MainRunLoop::isCurrent() const {
  std::thread::id running;
  {
    std::lock_guard lock(state_->mutex);
    running = state_->runningThread;
  }
  if (running != std::thread::id()) return running == std::this_thread::get_id();
  return onInitialThread();
}

const std::string& MainRunLoop::label() const { return state_->label; }

void MainRunLoop::run() {
  std::unique_lock lock(state_->mutex);
  state_->runningThread = std::this_thread::get_id();
  for (;;) {
    state_->wake.wait(lock, [this] { return state_->stopRequested || !state_->tasks.empty(); });
    if (state_->stopRequested) break;
    state_->runFirstLocked(lock);
  }
  // Tasks still queued are dropped; their captures are destroyed outside the
  // lock (a destructor may post again).
  std::deque<Task> dropped = std::move(state_->tasks);
  state_->tasks.clear();
  state_->stopRequested = false;
  state_->runningThread = std::thread::id();
  lock.unlock();
  size_t count = dropped.size();
  dropped.clear();
  for (size_t i = 0; i < count; ++i) ActivityTracker::shared().end();
}

void MainRunLoop::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopRequested = true;
  }
  state_->wake.notify_one();
}

void MainRunLoop::runUntilIdleForTesting() {
  std::unique_lock lock(state_->mutex);
  std::thread::id previous = std::exchange(state_->runningThread, std::this_thread::get_id());
  while (!state_->tasks.empty()) state_->runFirstLocked(lock);
  state_->runningThread = previous;
}

bool MainRunLoop::runUntilForTesting(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(state_->mutex);
  std::thread::id previous = std::exchange(state_->runningThread, std::this_thread::get_id());
  bool reached = false;
  for (;;) {
    lock.unlock();
    reached = done();
    lock.lock();
    if (reached) break;
    if (!state_->wake.wait_until(lock, deadline, [this] { return !state_->tasks.empty(); })) break;
    state_->runFirstLocked(lock);
  }
  state_->runningThread = previous;
  return reached;
}

void assertMainThread() { assert(MainRunLoop::shared().isCurrent()); }

}  // namespace quorin
