#include "base/run_loop.h"

#include <unistd.h>
#include <sys/syscall.h>

#include <cassert>
#include <deque>
#include <thread>
#include <utility>

#include "base/mutex.h"

namespace quorin {

namespace {

// The process's first thread: the main thread until a loop runs somewhere.
bool onInitialThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

}  // namespace

struct MainRunLoop::State {
  const std::string label = "main";
  Mutex mutex;
  CondVar wake;
  std::deque<Task> tasks GUARDED_BY(mutex);
  bool stopRequested GUARDED_BY(mutex) = false;
  // The thread inside run() or a ...ForTesting() loop, if any.
  std::thread::id runningThread GUARDED_BY(mutex);

  // Runs the first queued task with the lock released, and takes it again.
  // Expects a task queued.
  void runFirstLocked() REQUIRES(mutex) {
    Task task = std::move(tasks.front());
    tasks.pop_front();
    mutex.unlock();
    runPostedTask(std::move(task));
    mutex.lock();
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
    MutexLock lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notifyOne();
}

bool MainRunLoop::isCurrent() const {
  std::thread::id running;
  {
    MutexLock lock(state_->mutex);
    running = state_->runningThread;
  }
  if (running != std::thread::id()) return running == std::this_thread::get_id();
  return onInitialThread();
}

const std::string& MainRunLoop::label() const { return state_->label; }

void MainRunLoop::run() {
  MutexLock lock(state_->mutex);
  state_->runningThread = std::this_thread::get_id();
  for (;;) {
    while (!state_->stopRequested && state_->tasks.empty()) state_->wake.wait(state_->mutex);
    if (state_->stopRequested) break;
    state_->runFirstLocked();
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
    MutexLock lock(state_->mutex);
    state_->stopRequested = true;
  }
  state_->wake.notifyOne();
}

void MainRunLoop::runUntilIdleForTesting() {
  MutexLock lock(state_->mutex);
  std::thread::id previous = std::exchange(state_->runningThread, std::this_thread::get_id());
  while (!state_->tasks.empty()) state_->runFirstLocked();
  state_->runningThread = previous;
}

bool MainRunLoop::runUntilForTesting(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(state_->mutex);
  std::thread::id previous = std::exchange(state_->runningThread, std::this_thread::get_id());
  bool reached = false;
  for (;;) {
    lock.unlock();
    reached = done();
    lock.lock();
    if (reached) break;
    bool timedOut = false;
    while (state_->tasks.empty() && !timedOut) timedOut = !state_->wake.waitUntil(state_->mutex, deadline);
    if (state_->tasks.empty()) break;
    state_->runFirstLocked();
  }
  state_->runningThread = previous;
  return reached;
}

void assertMainThread() { assert(MainRunLoop::shared().isCurrent()); }

}  // namespace quorin
