#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "runtime/frame_clock.h"

namespace quorin::script {

class ScriptThread;

// Carries frames from a FrameClock (main thread) to the JavaScript thread:
// the script side asks for the next frame, at most one request at a time
// outstanding, and the frame arrives as a task on the JavaScript thread.
// That task counts as work for the idle rule until it has run, as a timer
// that comes due does; the wait for the frame counts for nothing.
class FrameDriver {
 public:
  using TimePoint = FrameClock::TimePoint;

  // `clock` and `thread` outlive the driver; `onFrame` runs on `thread`.
  FrameDriver(FrameClock& clock, ScriptThread& thread, std::function<void(TimePoint)> onFrame);
  // Main thread, once no task of `thread` can run any more (it has
  // finished): a frame the clock delivers later is dropped.
  ~FrameDriver();
  FrameDriver(const FrameDriver&) = delete;
  FrameDriver& operator=(const FrameDriver&) = delete;

  // Asks for the next frame unless a request is on its way. JavaScript
  // thread.
  void request();

 private:
  void frameArrived(TimePoint frameTime);  // main thread

  FrameClock& clock_;
  ScriptThread& thread_;
  const std::function<void(TimePoint)> onFrame_;
  // From request() until the frame's task begins.
  std::atomic<bool> requested_{false};
  // What the main thread's tasks and the clock's callbacks hold: expired
  // once the driver is gone. Made and destroyed on the main thread.
  std::shared_ptr<FrameDriver*> self_;
};

}  // namespace quorin::script
