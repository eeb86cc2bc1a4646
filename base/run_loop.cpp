#include "base/run_loop.h"

#include <unistd.h>
#include <sys/syscall.h>

#include <glib.h>

#include <atomic>
#include <cassert>
#include <deque>
#include <thread>
#include <utility>

#include "base/mutex.h"
#include "base/posted_task_source.h"

namespace quorin {

namespace {

// The process's first thread: the main thread until a loop runs somewhere.
bool onInitialThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

}  // namespace

struct MainRunLoop::State {
  const std::string label = "main";
  GMainContext* context = g_main_context_default();
  std::atomic<bool> stopRequested{false};
  // Ready while a task is queued, one task per dispatch; a stop asked for
  // in this iteration leaves the remaining tasks to run()'s drop.
  PostedTaskSource tasks{context, "posted tasks", PostedTaskSource::Batch::One, &runPostedTask,
                         [this] { return stopRequested.load(); }};
  Mutex mutex;
  // The thread inside run(), runUntil() or runUntilIdle(), if any.
  std::thread::id runningThread GUARDED_BY(mutex);

  void setRunningThread(std::thread::id id) {
    MutexLock lock(mutex);
    runningThread = id;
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
  state_->tasks.post(std::move(task));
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

GMainContext* MainRunLoop::context() const { return state_->context; }

void MainRunLoop::run() {
  state_->setRunningThread(std::this_thread::get_id());
  while (!state_->stopRequested.load()) g_main_context_iteration(state_->context, TRUE);
  // Tasks still queued are dropped; their captures are destroyed outside the
  // lock (a destructor may post again).
  std::deque<Task> dropped = state_->tasks.takeAll();
  state_->setRunningThread(std::thread::id());
  state_->stopRequested.store(false);
  size_t count = dropped.size();
  dropped.clear();
  for (size_t i = 0; i < count; ++i) ActivityTracker::shared().end();
}

void MainRunLoop::stop() {
  state_->stopRequested.store(true);
  g_main_context_wakeup(state_->context);
}

bool MainRunLoop::stopping() const { return state_->stopRequested.load(); }

void MainRunLoop::runUntilIdle() {
  std::thread::id previous;
  {
    MutexLock lock(state_->mutex);
    previous = std::exchange(state_->runningThread, std::this_thread::get_id());
  }
  while (!state_->tasks.empty()) {
    if (!g_main_context_iteration(state_->context, FALSE)) state_->tasks.runOnce();
  }
  state_->setRunningThread(previous);
}

bool MainRunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  std::thread::id previous;
  {
    MutexLock lock(state_->mutex);
    previous = std::exchange(state_->runningThread, std::this_thread::get_id());
  }
  bool timedOut = false;
  g_autoptr(GSource) deadline = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(
      deadline,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut, nullptr);
  g_source_attach(deadline, state_->context);
  bool reached = done();
  while (!reached && !timedOut) {
    g_main_context_iteration(state_->context, TRUE);
    reached = done();
  }
  g_source_destroy(deadline);
  state_->setRunningThread(previous);
  return reached;
}

void assertMainThread() { assert(MainRunLoop::shared().isCurrent()); }

}  // namespace quorin
