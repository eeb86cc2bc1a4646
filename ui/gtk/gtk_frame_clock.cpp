#include "ui/gtk/gtk_frame_clock.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace quorin::ui {

GtkFrameClock::~GtkFrameClock() {
  stopTicking();
  stopFallback();
}

void GtkFrameClock::attach(GtkWidget* widget) {
  if (widget == widget_) return;
  stopTicking();
  stopFallback();
  widget_ = widget;
  if (!waiting_.empty()) schedule();
}

void GtkFrameClock::requestFrame(FrameCallback callback) {
  waiting_.push_back(std::move(callback));
  if (waiting_.size() == 1) schedule();
}

void GtkFrameClock::schedule() {
  if (widget_ != nullptr && tickId_ == 0) {
    tickId_ = gtk_widget_add_tick_callback(widget_, &GtkFrameClock::tick, this, nullptr);
  }
  if (fallbackId_ == 0) {
    const auto wait = widget_ != nullptr ? kStalledFrameWait
                                         : std::chrono::duration_cast<std::chrono::milliseconds>(
                                               IntervalFrameClock::kFrameInterval);
    fallbackId_ = g_timeout_add(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(wait.count(), 1)),
                                &GtkFrameClock::stalled, this);
  }
}

void GtkFrameClock::stopTicking() {
  if (tickId_ != 0 && widget_ != nullptr) gtk_widget_remove_tick_callback(widget_, tickId_);
  tickId_ = 0;
}

void GtkFrameClock::stopFallback() {
  if (fallbackId_ != 0) g_source_remove(fallbackId_);
  fallbackId_ = 0;
}

int GtkFrameClock::tick(GtkWidget*, GdkFrameClock* clock, void* data) {
  auto* self = static_cast<GtkFrameClock*>(data);
  // Both are CLOCK_MONOTONIC: the frame's microseconds are a steady_clock time.
  self->runFrame(TimePoint(std::chrono::microseconds(gdk_frame_clock_get_frame_time(clock))));
  if (!self->waiting_.empty()) return G_SOURCE_CONTINUE;
  self->tickId_ = 0;  // removed by returning G_SOURCE_REMOVE
  return G_SOURCE_REMOVE;
}

int GtkFrameClock::stalled(void* data) {
  auto* self = static_cast<GtkFrameClock*>(data);
  self->fallbackId_ = 0;  // removed by returning G_SOURCE_REMOVE
  self->runFrame(std::chrono::steady_clock::now());
  if (!self->waiting_.empty()) self->schedule();
  if (self->waiting_.empty()) self->stopTicking();
  return G_SOURCE_REMOVE;
}

void GtkFrameClock::runFrame(TimePoint frameTime) {
  // GDK smooths its frame times onto the refresh's grid, which may put one
  // a little ahead of now: never in the future, never before the last.
  frameTime = std::max(std::min(frameTime, std::chrono::steady_clock::now()), lastFrame_);
  lastFrame_ = frameTime;
  // The requests made until now; one a callback makes waits for the next frame.
  std::vector<FrameCallback> due;
  due.swap(waiting_);
  stopFallback();
  for (FrameCallback& callback : due) callback(frameTime);
  // A callback's new request armed a fresh wait (schedule()) on its own.
}

}  // namespace quorin::ui
