#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>

#include "runtime/frame_clock.h"
#include "runtime/protected_value.h"

namespace quorin::script {

class FrameDriver;
class ScriptPerformance;

// requestAnimationFrame(callback) and cancelAnimationFrame(id) of one
// generation. A callback runs once, at the next frame after its request, with
// the frame's time as performance.now() gives times; the callbacks of a frame
// run in the order they were requested, all with that frame's time; one
// requested during a frame waits for the next; one cancelled before it runs
// (also during its frame) never runs. A callback that throws is logged and
// the others still run. The callbacks die with the generation (a reload), so
// they never run in the next one.
//
// At most kMaxPending callbacks wait at a time: one more is a RangeError
// (a script that requests frames in a loop is stopped there instead of
// growing without bound; a page's animations use a handful).
//
// The frames come through the FrameDriver, asked only while a callback
// waits. `pending` (any thread reads it) counts the waiting callbacks: the
// bridge reports them with its timers, which the idle rule treats alike
// (waiting callbacks are not work). JavaScript thread only.
class AnimationFrames {
 public:
  static constexpr size_t kMaxPending = 10'000;

  AnimationFrames(JSGlobalContextRef ctx, const ScriptPerformance& performance, FrameDriver* driver,
                  std::atomic<size_t>* pending);
  ~AnimationFrames();
  AnimationFrames(const AnimationFrames&) = delete;
  AnimationFrames& operator=(const AnimationFrames&) = delete;

  // Defines requestAnimationFrame and cancelAnimationFrame on the global object.
  void install();
  // Runs the callbacks that were waiting when the frame began.
  void runFrame(FrameClock::TimePoint frameTime);

 private:
  static AnimationFrames* current();
  void countChanged();
  static JSValueRef requestCalled(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef cancelCalled(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);

  JSGlobalContextRef ctx_;
  const ScriptPerformance& performance_;
  FrameDriver* driver_;  // null: no frames come
  std::atomic<size_t>* pending_;  // null: nobody counts
  uint64_t nextId_ = 1;
  std::map<uint64_t, ProtectedValue> waiting_;  // by id, so in request order
  std::map<uint64_t, ProtectedValue> running_;  // the frame's, while it runs
};

}  // namespace quorin::script
