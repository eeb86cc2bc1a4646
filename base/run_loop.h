#pragma once

#include <chrono>
#include <functional>

#include "base/task_queue.h"

namespace quorin {

// The main thread's run loop: the queue on which every shell operation runs
// to its end. Other threads post work to it. run() is called once, by the
// process entry on the main thread, and returns after stop().
class MainRunLoop final : public TaskQueue {
 public:
  static MainRunLoop& shared();

  void post(Task task) override;  // any thread
  bool isCurrent() const override;  // true on the thread inside run()
  const std::string& label() const override;

  // Runs posted tasks until stop() is called; tasks still queued then are
  // dropped (their activity is ended). Main thread only.
  void run();
  // Makes run() return after the task in progress. Any thread.
  void stop();
  // Runs queued tasks until none is left (tests that drive the loop by hand).
  void runUntilIdleForTesting();
  // Runs posted tasks (waiting for them) until `done()` is true or `timeout`
  // has passed; returns `done()`'s last answer. `done` is checked before and
  // after each task, so what it watches must arrive by a post to this loop.
  // Tests that wait for another thread's answer.
  bool runUntilForTesting(const std::function<bool()>& done,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  MainRunLoop();
  struct State;
  State* state_;
};

// Asserts in debug builds that the caller is on the main thread.
void assertMainThread();

}  // namespace quorin
