#pragma once

#include <deque>
#include <functional>
#include <string>

#include "base/mutex.h"
#include "base/task_queue.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace quorin {

// The GLib source behind a queue of tasks posted from any thread and run on
// the thread iterating one main context, in the order they were posted. It
// is attached to the context for its whole life: a post makes it ready (its
// ready time now), which wakes the context; no source is made per post.
//
// `batch` says how much one dispatch runs:
// - Batch::One: the first queued task, and the source stays ready while
//   tasks remain, so the context's other sources are seen between any two
//   tasks. `held`, when given, is asked before each dispatch: while it is
//   true the dispatch runs nothing and the tasks stay queued (and the source
//   ready).
// - Batch::Queued: every task queued when the dispatch begins; those they
//   post wait for the next dispatch, so other sources are not starved.
//
// Each task is handed to `run`, which runs it (and anything the queue counts
// around it). The object must outlive the context's iterations on it; its
// destructor detaches the source.
class PostedTaskSource {
 public:
  enum class Batch { One, Queued };

  PostedTaskSource(GMainContext* context, const char* name, Batch batch, std::function<void(Task)> run,
                   std::function<bool()> held = {});
  ~PostedTaskSource();
  PostedTaskSource(const PostedTaskSource&) = delete;
  PostedTaskSource& operator=(const PostedTaskSource&) = delete;

  // Any thread.
  void post(Task task);
  bool empty() const;
  // Runs what one dispatch runs, not asking `held`: for a loop that runs the
  // queue by hand. On the context's thread.
  void runOnce();
  // Takes every queued task off the queue, unrun. Any thread.
  std::deque<Task> takeAll();

 private:
  static int dispatch(GSource* source, int (*)(void*), void*);

  const Batch batch_;
  const std::function<void(Task)> run_;
  const std::function<bool()> held_;
  GSource* source_ = nullptr;
  mutable Mutex mutex_;
  std::deque<Task> tasks_ GUARDED_BY(mutex_);
  // Whether a post has made the source ready and no dispatch has taken the
  // queue since: only the first post of a round touches the context.
  bool scheduled_ GUARDED_BY(mutex_) = false;
};

}  // namespace quorin
