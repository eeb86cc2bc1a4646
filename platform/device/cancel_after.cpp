/*
 * A watchdog thread waits on done_ until the deadline and cancels the cancellable if the
 * destructor has not set finished_ by then. The destructor sets the flag under the mutex, wakes
 * the thread and joins it before releasing the cancellable, so the thread never touches it after
 * the unref.
 */
#include "platform/device/cancel_after.h"

#include "base/thread_name.h"

namespace quorin {

CancelAfter::CancelAfter(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  watchdog_ = std::thread([this, deadline] {
    nameCurrentThread("quorin.deadline");
    MutexLock lock(mutex_);
    while (!finished_) {
      if (!done_.waitUntil(mutex_, deadline)) {
        if (!finished_) g_cancellable_cancel(cancellable_);
        return;
      }
    }
  });
}

CancelAfter::~CancelAfter() {
  {
    MutexLock lock(mutex_);
    finished_ = true;
  }
  done_.notifyOne();
  watchdog_.join();
  g_object_unref(cancellable_);
}

}  // namespace quorin
