#include "web/main_context_thread.h"

#include <pthread.h>

#include <condition_variable>
#include <utility>

namespace quorin::web {

namespace {

struct TaskSource {
  GSource source;
  MainContextThread* thread;
};

}  // namespace

MainContextThread::MainContextThread(std::string name)
    : name_(std::move(name)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      taskSource_([this] {
        // No prepare or check: the source is ready when its ready time
        // comes, and it has none (-1) until a post.
        static GSourceFuncs funcs = {nullptr, nullptr, &MainContextThread::dispatchTasks, nullptr, nullptr, nullptr};
        GSource* source = g_source_new(&funcs, sizeof(TaskSource));
        reinterpret_cast<TaskSource*>(source)->thread = this;
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_name(source, "quorin posted tasks");
        g_source_attach(source, context_);
        return source;
      }()),
      thread_([this] { run(); }) {}

MainContextThread::~MainContextThread() {
  // Queued after every task posted so far: they run first.
  post([this] { g_main_loop_quit(loop_); });
  thread_.join();
  g_source_destroy(taskSource_);
  g_source_unref(taskSource_);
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
  // One source drains the whole queue, so the order is the queue's.
  // g_source_set_ready_time takes the context's lock and wakes its loop.
  if (schedule) g_source_set_ready_time(taskSource_, 0);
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

gboolean MainContextThread::dispatchTasks(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<TaskSource*>(source)->thread->drain();
  return G_SOURCE_CONTINUE;
}

void MainContextThread::drain() {
  // Not ready again until the next post. Cleared before the queue is taken:
  // a post that comes after the take makes the source ready again after
  // this, so no task waits unseen (one that came before may make it ready
  // for an empty round, which does nothing).
  g_source_set_ready_time(taskSource_, -1);
  // The tasks queued now; those they post wait for the next round, so other
  // sources of the context are not starved.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    drainScheduled_ = false;
  }
  for (auto& task : batch) task();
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
