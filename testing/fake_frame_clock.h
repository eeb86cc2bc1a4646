#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "base/run_loop.h"
#include "runtime/frame_clock.h"

namespace quorin::testing {

// A frame clock the test ticks by hand: frame(time) calls the requests made
// so far with `time`. Main thread only (the test's thread while it drives the
// main loop).
class FakeFrameClock final : public FrameClock {
 public:
  void requestFrame(FrameCallback callback) override {
    assertMainThread();
    waiting_.push_back(std::move(callback));
    ++requests_;
  }
  bool hasRequest() const { return !waiting_.empty(); }
  // Every request ever made.
  size_t requests() const { return requests_; }
  void frame(TimePoint time) {
    std::vector<FrameCallback> due = std::exchange(waiting_, {});
    for (FrameCallback& callback : due) callback(time);
  }

 private:
  std::vector<FrameCallback> waiting_;
  size_t requests_ = 0;
};

}  // namespace quorin::testing
