#pragma once

#include <chrono>
#include <functional>

#include "base/task_queue.h"

typedef struct _GMainContext GMainContext;

namespace quorin {

namespace testing {
inline void runMainLoopUntilIdle();  // testing/main_loop.h
}  // namespace testing

// The main thread's run loop: the queue on which every shell operation runs
// to its end. Other threads post work to it. run() is called once, by the
// process entry on the main thread, and returns after stop().
//
// It rests on GLib's default main context, so GLib and GIO sources (file
// descriptors, timeouts, bus calls, file monitors) attached to context() are
// dispatched on the main thread between posted tasks. Posted tasks run in the
// order they were posted, one per dispatch, so other sources are seen between
// any two tasks.
//
// The idle rule (ActivityTracker) counts each posted task from its post until
// it has run. A GLib source counts for nothing by itself: a source that only
// listens (a signal subscription, a file monitor, an open socket) never keeps
// the host busy. Code that awaits a result through a source (a bus call's
// reply, say) holds an ActivityToken from the request until the result's
// callback has run; GIO calls an async callback exactly once, also when the
// call fails or is cancelled, so keeping the token in the callback's user data
// and destroying it there is enough.
class MainRunLoop final : public TaskQueue {
 public:
  static MainRunLoop& shared();

  void post(Task task) override;  // any thread
  bool isCurrent() const override;  // true on the thread inside run()
  const std::string& label() const override;

  // GLib's default main context, which this loop iterates: attach main-thread
  // sources here.
  GMainContext* context() const;

  // Runs posted tasks and the context's sources until stop() is called; tasks
  // still queued then are dropped (their activity is ended). A stop() that
  // comes before run() makes it return at once. Main thread only.
  void run();
  // Makes run() return after the dispatch in progress. Any thread.
  void stop();
  // Whether a stop() is under way: run() returns after the dispatch in
  // progress. Sources dispatched in the meantime (a bus signal) use it to do
  // nothing for an app that is ending. Any thread.
  bool stopping() const;
  // Runs posted tasks and sources (waiting for them) until `done()` is true or
  // `timeout` has passed; returns `done()`'s last answer. `done` is checked
  // before and after each dispatch. For a step that cannot go on without an
  // answer that comes through a source (the launch's colour scheme), before
  // run(). Main thread only.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  // Tests drive the loop by hand through testing/main_loop.h.
  friend void testing::runMainLoopUntilIdle();

  MainRunLoop();
  // Runs queued tasks until none is left, dispatching ready GLib sources on
  // the way. Main thread only.
  void runUntilIdle();
  struct State;
  State* state_;
};

// Asserts in debug builds that the caller is on the main thread.
void assertMainThread();

}  // namespace quorin
