#pragma once

// A deadline for a blocking GIO call: the guard cancels its GCancellable
// when `limit` passes before the guard goes. A synchronous call given the
// cancellable then returns G_IO_ERROR_CANCELLED. The Secret Service calls
// use it, because a locked collection makes them wait on an unlock prompt
// that a user may never answer.

#include <gio/gio.h>

#include <chrono>
#include <thread>

#include "base/mutex.h"

namespace quorin {

class CancelAfter {
 public:
  explicit CancelAfter(std::chrono::milliseconds limit);
  ~CancelAfter();
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  // Whether the limit passed and the cancellable was cancelled.
  bool expired() const { return g_cancellable_is_cancelled(cancellable_); }

 private:
  GCancellable* const cancellable_;
  Mutex mutex_;
  CondVar done_;
  bool finished_ GUARDED_BY(mutex_) = false;
  std::thread watchdog_;
};

}  // namespace quorin
