/*
 * Moves frames from the main thread's FrameClock to the script thread. request() posts at most one
 * clock request to the main loop while requested_ is set, and each frame runs onFrame_ as a task
 * on the script thread. Weak pointers to self_ drop posted work once the driver is destroyed.
 */
#include "runtime/frame_driver.h"

#include <utility>

#include "base/run_loop.h"
#include "runtime/script_thread.h"

namespace quorin::script {

FrameDriver::FrameDriver(FrameClock& clock, ScriptThread& thread, std::function<void(TimePoint)> onFrame)
    : clock_(clock), thread_(thread), onFrame_(std::move(onFrame)), self_(std::make_shared<FrameDriver*>(this)) {}

FrameDriver::~FrameDriver() { assertMainThread(); }

void FrameDriver::request() {
  // exchange returns the old flag, so later calls before the frame's task begins post nothing.
  if (requested_.exchange(true, std::memory_order_acq_rel)) return;
  MainRunLoop::shared().post([weak = std::weak_ptr<FrameDriver*>(self_)] {
    std::shared_ptr<FrameDriver*> self = weak.lock();
    if (!self) return;
    (*self)->clock_.requestFrame([weak](TimePoint frameTime) {
      if (std::shared_ptr<FrameDriver*> driver = weak.lock()) (*driver)->frameArrived(frameTime);
    });
  });
}

void FrameDriver::frameArrived(TimePoint frameTime) {
  thread_.post([this, frameTime] {
    // Requests made by the frame's callbacks ask for the next frame.
    requested_.store(false, std::memory_order_release);
    onFrame_(frameTime);
  });
}

}  // namespace quorin::script
