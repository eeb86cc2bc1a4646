#include "base/posted_task_source.h"

#include <glib.h>

#include <utility>

namespace quorin {

namespace {

struct SourceWithOwner {
  GSource source;
  PostedTaskSource* owner;
};

}  // namespace

PostedTaskSource::PostedTaskSource(GMainContext* context, const char* name, Batch batch,
                                   std::function<void(Task)> run, std::function<bool()> held)
    : batch_(batch), run_(std::move(run)), held_(std::move(held)) {
  // No prepare or check: the source is ready when its ready time comes, and
  // it has none (-1) until a post.
  static GSourceFuncs funcs = {nullptr, nullptr, &PostedTaskSource::dispatch, nullptr, nullptr, nullptr};
  source_ = g_source_new(&funcs, sizeof(SourceWithOwner));
  reinterpret_cast<SourceWithOwner*>(source_)->owner = this;
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_name(source_, name);
  g_source_attach(source_, context);
}

PostedTaskSource::~PostedTaskSource() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

void PostedTaskSource::post(Task task) {
  bool schedule = false;
  {
    MutexLock lock(mutex_);
    tasks_.push_back(std::move(task));
    schedule = !std::exchange(scheduled_, true);
  }
  // g_source_set_ready_time takes the context's lock and wakes its loop.
  if (schedule) g_source_set_ready_time(source_, 0);
}

bool PostedTaskSource::empty() const {
  MutexLock lock(mutex_);
  return tasks_.empty();
}

gboolean PostedTaskSource::dispatch(GSource* source, GSourceFunc, gpointer) {
  PostedTaskSource* self = reinterpret_cast<SourceWithOwner*>(source)->owner;
  // Held: nothing runs and the source stays ready.
  if (!self->held_ || !self->held_()) self->runOnce();
  return G_SOURCE_CONTINUE;
}

void PostedTaskSource::runOnce() {
  // Not ready again until the next post. Cleared before the queue is taken:
  // a post that comes after the take makes the source ready again after
  // this, so no task waits unseen (one that came before may make it ready
  // for an empty round, which does nothing).
  g_source_set_ready_time(source_, -1);
  std::deque<Task> taken;
  bool more = false;
  {
    MutexLock lock(mutex_);
    if (batch_ == Batch::Queued) {
      taken.swap(tasks_);
    } else if (!tasks_.empty()) {
      taken.push_back(std::move(tasks_.front()));
      tasks_.pop_front();
    }
    more = !tasks_.empty();
    scheduled_ = more;
  }
  // Tasks left behind make the source ready for the next dispatch; a post
  // meanwhile saw it scheduled and left that to this.
  if (more) g_source_set_ready_time(source_, 0);
  for (Task& task : taken) run_(std::move(task));
}

std::deque<Task> PostedTaskSource::takeAll() {
  g_source_set_ready_time(source_, -1);
  std::deque<Task> taken;
  MutexLock lock(mutex_);
  taken.swap(tasks_);
  scheduled_ = false;
  return taken;
}

}  // namespace quorin
