/*
 * Holds a JavaScriptCore value protected from garbage collection while this holder keeps it. A
 * non-null value is protected once on construction and unprotected once by reset or destruction.
 * Moves null the source, so only the new holder unprotects it, and copies are deleted.
 */
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <utility>

namespace quorin::script {

// A script value kept alive by the engine until this goes. JavaScript thread.
class ProtectedValue {
 public:
  ProtectedValue() = default;
  ProtectedValue(JSContextRef ctx, JSValueRef value) : ctx_(ctx), value_(value) {
    if (value_) JSValueProtect(ctx_, value_);
  }
  ProtectedValue(ProtectedValue&& other) noexcept : ctx_(other.ctx_), value_(std::exchange(other.value_, nullptr)) {}
  ProtectedValue& operator=(ProtectedValue&& other) noexcept {
    if (this != &other) {
      reset();
      ctx_ = other.ctx_;
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }
  ProtectedValue(const ProtectedValue&) = delete;
  ProtectedValue& operator=(const ProtectedValue&) = delete;
  ~ProtectedValue() { reset(); }

  void reset() {
    // Exchanging to null before unprotecting makes a second reset, or the destructor after a
    // reset, do nothing.
    if (value_) JSValueUnprotect(ctx_, std::exchange(value_, nullptr));
  }
  JSValueRef get() const { return value_; }
  JSObjectRef object() const { return const_cast<JSObjectRef>(value_); }

 private:
  JSContextRef ctx_ = nullptr;
  JSValueRef value_ = nullptr;
};

}  // namespace quorin::script
