#include "web/main_context_thread.h"

#include <pthread.h>

#include <condition_variable>
#include <utility>

namespace quorin::web {

MainContextThread::MainContextThread(std::string name)
    : name_(std::move(name)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      thread_([this] { run(); }) {}

MainContextThread::~MainContextThread() {
  // Queued after every task posted so far: they run first.
  post([this] { g_main_loop_quit(loop_); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void MainContextThread::post(std::function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    schedule = !std::exchange(drainScheduled_, true);
  }
  if (schedule) {
    // One idle source drains the whole queue, so the order is the queue's.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &MainContextThread::drain, this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }
}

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

gboolean MainContextThread::drain(gpointer self) {
  auto* thread = static_cast<MainContextThread*>(self);
  // The tasks queued now; those they post wait for the next round, so other
  // sources of the context are not starved.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(thread->mutex_);
    batch.swap(thread->tasks_);
  }
  for (auto& task : batch) task();
  std::lock_guard lock(thread->mutex_);
  if (!thread->tasks_.empty()) return G_SOURCE_CONTINUE;
  thread->drainScheduled_ = false;
  return G_SOURCE_REMOVE;
}

void MainContextThread::run() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  g_main_context_push_thread_default(context_);
  g_main_loop_run(loop_);
  // Let sources that finish asynchronous closes run once more.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
}

}  // namespace quorin::web
