#include "runtime/frame_clock.h"

#include <glib.h>

#include <utility>

#include "base/run_loop.h"

namespace quorin {

namespace {

gboolean dispatchReady(GSource*, GSourceFunc callback, gpointer data) { return callback(data); }

// A source that is ready at its ready time and at nothing else.
GSourceFuncs kReadyTimeFuncs = {nullptr, nullptr, &dispatchReady, nullptr, nullptr, nullptr};

}  // namespace

IntervalFrameClock::IntervalFrameClock() : origin_(std::chrono::steady_clock::now()), lastFrame_(origin_ - kFrameInterval) {}

IntervalFrameClock::~IntervalFrameClock() {
  if (source_) {
    g_source_destroy(source_);
    g_clear_pointer(&source_, g_source_unref);
  }
}

FrameClock::TimePoint IntervalFrameClock::nextStep(TimePoint now) const {
  auto since = now - origin_;
  auto steps = (since + kFrameInterval - std::chrono::nanoseconds(1)) / kFrameInterval;
  TimePoint step = origin_ + steps * kFrameInterval;
  return step > lastFrame_ ? step : lastFrame_ + kFrameInterval;
}

void IntervalFrameClock::requestFrame(FrameCallback callback) {
  assertMainThread();
  waiting_.push_back(std::move(callback));
  if (source_) return;
  TimePoint due = nextStep(std::chrono::steady_clock::now());
  // Rounded up: the source never runs before its step.
  auto readyMicroseconds = std::chrono::ceil<std::chrono::microseconds>(due.time_since_epoch()).count();
  source_ = g_source_new(&kReadyTimeFuncs, sizeof(GSource));
  g_source_set_name(source_, "quorin frame clock");
  g_source_set_callback(source_, &IntervalFrameClock::dispatch, this, nullptr);
  g_source_set_ready_time(source_, readyMicroseconds);
  g_source_attach(source_, MainRunLoop::shared().context());
}

int IntervalFrameClock::dispatch(void* data) {
  auto* self = static_cast<IntervalFrameClock*>(data);
  TimePoint now = std::chrono::steady_clock::now();
  // The frame's time is the step it was due at: the last at or before now.
  TimePoint frame = self->origin_ + ((now - self->origin_) / kFrameInterval) * kFrameInterval;
  if (frame <= self->lastFrame_) frame = self->lastFrame_ + kFrameInterval;
  self->lastFrame_ = frame;
  g_source_unref(std::exchange(self->source_, nullptr));  // destroyed by the G_SOURCE_REMOVE below
  std::vector<FrameCallback> due = std::move(self->waiting_);
  self->waiting_.clear();
  // Requests these make wait for the next frame (a source of their own).
  for (FrameCallback& callback : due) callback(frame);
  return G_SOURCE_REMOVE;
}

}  // namespace quorin
