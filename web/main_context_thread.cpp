/*
 * Runs a GLib main loop on a thread of its own, fed by a queued task source on its context. The
 * thread makes that context its thread default, so asynchronous calls started by tasks complete
 * there. Destruction quits the loop behind every earlier task, joins, then frees the task source
 * before the loop and context.
 */
#include "web/main_context_thread.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <utility>

namespace quorin::web {

MainContextThread::MainContextThread(std::string name)
    : name_(std::move(name)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      tasks_(std::make_unique<PostedTaskSource>(context_, "quorin posted tasks", PostedTaskSource::Batch::Queued,
                                                [](std::function<void()> task) { task(); })),
      thread_([this] { run(); }) {}

MainContextThread::~MainContextThread() {
  // Queued after every task posted so far: they run first.
  post([this] { g_main_loop_quit(loop_); });
  thread_.join();
  tasks_.reset();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void MainContextThread::post(std::function<void()> task) { tasks_->post(std::move(task)); }

// Blocks until the task has run; called from this thread itself, it would wait on the very loop it
// blocks.
void MainContextThread::runAndWait(const std::function<void()>& task) {
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false;
  post([&] {
    task();
    std::lock_guard lock(mutex);
    done = true;
    doneChanged.notify_one();
  });
  std::unique_lock lock(mutex);
  doneChanged.wait(lock, [&] { return done; });
}

void MainContextThread::run() {
  // Linux limits thread names to 15 characters.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  g_main_context_push_thread_default(context_);
  g_main_loop_run(loop_);
  // Let sources that finish asynchronous closes run once more.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
}

}  // namespace quorin::web
