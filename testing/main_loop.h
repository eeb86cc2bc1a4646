#pragma once

#include <chrono>
#include <functional>

#include "base/run_loop.h"

namespace quorin::testing {

// Runs the main loop's queued tasks until none is left, dispatching ready
// GLib sources on the way: a test posts, drains, then asserts. Tasks that
// other threads post later are not waited for. The test's thread, which
// stands for the main thread while it drains.
inline void runMainLoopUntilIdle() { MainRunLoop::shared().runUntilIdle(); }

// Runs the main loop (waiting for its tasks and sources) until `done()` is
// true or `timeout` has passed; returns `done()`'s last answer. For tests
// that wait for another thread's answer. The test's thread.
inline bool runMainLoopUntil(const std::function<bool()>& done,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return MainRunLoop::shared().runUntil(done, timeout);
}

}  // namespace quorin::testing
