#pragma once

#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quorin {

// How long a queue that has just run out of work looks for more before it
// sleeps. A condition-variable sleep and wake-up costs several microseconds on
// each side; a reply to a call usually arrives well within this window. Short
// enough that an idle queue gives its core back almost at once.
inline constexpr std::chrono::microseconds kSpinBeforeSleep{50};

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// Polls `ready` until it answers true (returns true) or kSpinBeforeSleep has
// passed (returns false), yielding between rounds so that a thread that has
// the work to do (on a busy machine, maybe the one we wait for) gets the
// core. `ready` must be cheap and lock-free.
template <typename Ready>
bool spinUntil(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      cpuRelax();
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
}

}  // namespace quorin
