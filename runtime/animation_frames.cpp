/*
 * Implements the script's requestAnimationFrame and cancelAnimationFrame for one generation's
 * context. The two engine callbacks find their instance through the current Generation. A request
 * stores its callback in waiting_ under a rising id and asks the FrameDriver for a frame. runFrame
 * moves the waiting callbacks into running_ and calls them in id order. Every change to either map
 * publishes their combined size through countChanged, and install must run before script can reach
 * either function.
 */
#include "runtime/animation_frames.h"

#include <optional>
#include <string>
#include <utility>

#include "runtime/frame_driver.h"
#include "runtime/generation.h"
#include "runtime/script_errors.h"
#include "runtime/script_performance.h"
#include "runtime/script_value.h"

namespace quorin::script {

AnimationFrames::AnimationFrames(JSGlobalContextRef ctx, const ScriptPerformance& performance, FrameDriver* driver,
                                 std::atomic<size_t>* pending)
    : ctx_(ctx), performance_(performance), driver_(driver), pending_(pending) {}

AnimationFrames::~AnimationFrames() {
  // Emptying both maps before countChanged drops the published count to zero, so a retired
  // generation's callbacks stop counting as pending.
  waiting_.clear();
  running_.clear();
  countChanged();
}

AnimationFrames* AnimationFrames::current() {
  Generation* generation = Generation::current();
  // Null when no generation is current; requestCalled then returns undefined without storing
  // anything.
  return generation ? &generation->host().animationFrames() : nullptr;
}

void AnimationFrames::countChanged() {
  // The sum of both maps, so callbacks of a frame in progress still count until each is taken out.
  if (pending_) pending_->store(waiting_.size() + running_.size(), std::memory_order_release);
}

void AnimationFrames::install() {
  // Static: created once and shared by every instance and context.
  static const JSStringRef kRequest = JSStringCreateWithUTF8CString("requestAnimationFrame");
  static const JSStringRef kCancel = JSStringCreateWithUTF8CString("cancelAnimationFrame");
  JSObjectRef global = JSContextGetGlobalObject(ctx_);
  JSObjectSetProperty(ctx_, global, kRequest, JSObjectMakeFunctionWithCallback(ctx_, kRequest, &requestCalled),
                      kJSPropertyAttributeNone, nullptr);
  JSObjectSetProperty(ctx_, global, kCancel, JSObjectMakeFunctionWithCallback(ctx_, kCancel, &cancelCalled),
                      kJSPropertyAttributeNone, nullptr);
}

void AnimationFrames::runFrame(FrameClock::TimePoint frameTime) {
  if (waiting_.empty()) return;
  // The swap fixes the frame's set. With ids 1 to 3 waiting, all three move; a request made by
  // callback 1 gets id 4 in the now-empty waiting_ and runs next frame.
  running_.swap(waiting_);
  // One time value is shared by every callback of this frame.
  JSValueRef time = JSValueMakeNumber(ctx_, performance_.millisecondsAt(frameTime));
  while (!running_.empty()) {
    // Taken out before it runs: it may cancel (or request) others.
    ProtectedValue callback = std::move(running_.begin()->second);
    running_.erase(running_.begin());
    countChanged();
    JSValueRef thrown = nullptr;
    JSObjectCallAsFunction(ctx_, callback.object(), nullptr, 1, &time, &thrown);
    if (thrown) reportScriptException(ctx_, thrown);
  }
}

JSValueRef AnimationFrames::requestCalled(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                          const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "requestAnimationFrame", [&]() -> JSValueRef {
    AnimationFrames* self = current();
    if (!self) return JSValueMakeUndefined(ctx);
    if (argc == 0 || !isFunction(ctx, argv[0])) {
      *exception = makeTypeError(ctx, "requestAnimationFrame expects a function");
      return JSValueMakeUndefined(ctx);
    }
    // running_ counts too: callbacks still due in the current frame hold their places.
    if (self->waiting_.size() + self->running_.size() >= kMaxPending) {
      *exception = makeRangeError(ctx, "requestAnimationFrame: " + std::to_string(kMaxPending) +
                                           " callbacks are waiting already");
      return JSValueMakeUndefined(ctx);
    }
    // Ids start at 1 and only rise within an instance, so a cancelled id is never reused.
    uint64_t id = self->nextId_++;
    self->waiting_.emplace(id, ProtectedValue(ctx, argv[0]));
    self->countChanged();
    if (self->driver_) self->driver_->request();
    return JSValueMakeNumber(ctx, static_cast<double>(id));
  });
}

JSValueRef AnimationFrames::cancelCalled(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                         const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "cancelAnimationFrame", [&]() -> JSValueRef {
    AnimationFrames* self = current();
    std::optional<uint64_t> id = self ? namedId(ctx, argc, argv) : std::nullopt;
    // Erasing from running_ lets a callback cancel a later one of the same frame. The count is
    // published only when something was removed, so unknown or repeated ids change nothing.
    if (id && self->waiting_.erase(*id) + self->running_.erase(*id) > 0) self->countChanged();
    return JSValueMakeUndefined(ctx);
  });
}

}  // namespace quorin::script
