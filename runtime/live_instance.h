#pragma once

#include <utility>

#include "base/mutex.h"

namespace quorin {

// The one instance of a module class that class-level relays reach: the
// newest one made live and not yet cleared. The pointer is guarded by a
// mutex that is also held while a relay runs on the instance, so an instance
// cannot be cleared (and then destroyed) in the middle of a relay. All
// methods may be called from any thread.
template <typename T>
class LiveInstance {
 public:
  LiveInstance() = default;
  LiveInstance(const LiveInstance&) = delete;
  LiveInstance& operator=(const LiveInstance&) = delete;

  // Makes `instance` the live one (replacing any other).
  void set(T* instance) {
    MutexLock lock(mutex_);
    live_ = instance;
  }

  // Stops `instance` being the live one; waits for a relay in progress on it.
  // Does nothing when another instance has become live since.
  void clear(T* instance) {
    MutexLock lock(mutex_);
    if (live_ == instance) live_ = nullptr;
  }

  // Calls `relay(T&)` on the live instance, with the lock held, and returns
  // true; returns false without calling it when there is none. `relay` must
  // not call back into this LiveInstance.
  template <typename Relay>
  bool with(Relay&& relay) {
    MutexLock lock(mutex_);
    if (live_ == nullptr) return false;
    std::forward<Relay>(relay)(*live_);
    return true;
  }

 private:
  Mutex mutex_;
  T* live_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace quorin
