#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

typedef struct _GSource GSource;

namespace quorin {

// What drives the script's animation frames (requestAnimationFrame): "call me
// at the next frame, with its time". The script runtime asks for one frame at
// a time, and only while the script has a frame callback pending, so a clock
// that ticks only when asked keeps an idle app asleep.
//
// Main thread only: requestFrame() is called there, and the callback is
// called there (the runtime posts the frame on to its JavaScript thread).
//
// A frame's time is on the monotonic clock (std::chrono::steady_clock, which
// on Linux is CLOCK_MONOTONIC, the clock of g_get_monotonic_time()). A
// window's clock gives its frame's time: for a GdkFrameClock, connect to
// "update" (before the frame's layout and paint, as a page runs its frame
// callbacks) and call the callbacks asked for until then with
//   steady_clock::time_point(microseconds(gdk_frame_clock_get_frame_time(clock)))
// after gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_UPDATE) in
// requestFrame(); a window that is not shown gets no frames (the callbacks
// wait, as a hidden page's do). A frame's time may be a little before the
// request that asked for it (the frame had begun); it is never in the future.
class FrameClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using FrameCallback = std::function<void(TimePoint frameTime)>;

  FrameClock() = default;
  FrameClock(const FrameClock&) = delete;
  FrameClock& operator=(const FrameClock&) = delete;
  virtual ~FrameClock() = default;

  // Calls `callback` once, at the next frame, with that frame's time.
  // Requests made before a frame are all called at that frame, in the order
  // they were made; one made by a callback waits for the frame after. A
  // callback still waiting when the clock is destroyed is destroyed uncalled.
  virtual void requestFrame(FrameCallback callback) = 0;
};

// The clock of a host without a window: frames at 60 Hz, on a grid of
// 1/60 s steps from the clock's creation, each at the first step at or after
// its request (a frame's time is its step's). A GLib timer source on the main
// context (MainRunLoop's), attached only while a request waits: with none,
// nothing wakes the process. The source does not count as work for the idle
// rule (a GLib source never does).
class IntervalFrameClock final : public FrameClock {
 public:
  static constexpr std::chrono::nanoseconds kFrameInterval{16'666'667};  // 1/60 s

  IntervalFrameClock();
  ~IntervalFrameClock() override;

  void requestFrame(FrameCallback callback) override;

 private:
  static int dispatch(void* self);
  // The first step of the grid at or after `now` and after the last frame.
  TimePoint nextStep(TimePoint now) const;

  const TimePoint origin_;
  TimePoint lastFrame_;
  std::vector<FrameCallback> waiting_;
  GSource* source_ = nullptr;  // while a request waits
};

}  // namespace quorin
