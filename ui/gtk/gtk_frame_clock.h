#pragma once

#include <chrono>
#include <vector>

#include "runtime/frame_clock.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkFrameClock GdkFrameClock;

namespace quorin::ui {

// The script's animation frames driven by the window's frame clock: a
// request asks the content widget for its next frame (a tick callback, run
// in the frame clock's "update" phase, before layout and paint) and is
// called with that frame's time. The tick callback is installed only while
// a request waits, so an idle window is not woken every frame.
//
// A window that gets no frames (hidden, minimised: its frame clock stops)
// does not stall the script: a request that no frame served within
// kStalledFrameWait is called then, with the time it is called at (about
// 1 Hz, as a hidden page's frames are throttled). With no widget attached
// (before the window is made, after it is gone) requests are served on the
// 60 Hz interval instead. Frame times never go back.
//
// Main thread only. Callbacks still waiting when the clock is destroyed are
// destroyed uncalled.
class GtkFrameClock final : public FrameClock {
 public:
  static constexpr std::chrono::milliseconds kStalledFrameWait{1000};

  GtkFrameClock() = default;
  ~GtkFrameClock() override;

  // The widget whose frames drive the clock (the window's content); null:
  // none any more. The widget outlives the attachment.
  void attach(GtkWidget* widget);
  void requestFrame(FrameCallback callback) override;

 private:
  static int tick(GtkWidget* widget, GdkFrameClock* clock, void* self);
  static int stalled(void* self);
  void runFrame(TimePoint frameTime);
  void schedule();
  void stopTicking();
  void stopFallback();

  GtkWidget* widget_ = nullptr;
  unsigned tickId_ = 0;      // while a request waits and a widget is attached
  unsigned fallbackId_ = 0;  // while a request waits
  TimePoint lastFrame_{};
  std::vector<FrameCallback> waiting_;
};

}  // namespace quorin::ui
