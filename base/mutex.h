#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Clang's thread-safety analysis (-Wthread-safety) checks at compile time that
// data marked GUARDED_BY(m) is only touched with m held and that a function
// marked REQUIRES(m) is only called with m held. libstdc++'s std::mutex
// carries no annotations, so the host locks through Mutex and MutexLock
// below. With another compiler the annotations expand to nothing.
#if defined(__clang__)
#define QUORIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUORIN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QUORIN_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QUORIN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QUORIN_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QUORIN_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) QUORIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QUORIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUORIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QUORIN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QUORIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) QUORIN_THREAD_ANNOTATION(lock_returned(x))
#define ASSERT_CAPABILITY(x) QUORIN_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS QUORIN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace quorin {

class CondVar;

// A plain (non-recursive) mutex that the analysis knows as a capability.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  // Takes the mutex only if it is free: never waits. True when taken.
  bool tryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Says that a MutexLock takes over a mutex the caller already holds.
struct AdoptLock {};
inline constexpr AdoptLock kAdoptLock{};

// Holds `mutex` from its construction to its end. unlock() and lock() let a
// holder step out of the lock for a while (to run a task, to call out); the
// destructor releases it only when held.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  // Takes over `mutex`, held by the caller (after a tryLock() that took it).
  MutexLock(Mutex& mutex, AdoptLock) REQUIRES(mutex) : mutex_(mutex) {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }

  void unlock() RELEASE() {
    held_ = false;
    mutex_.unlock();
  }
  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// A condition variable over Mutex. The waits take the mutex, held, and hold it
// again when they return; wakeups may be spurious, so callers wait in a loop
// over their condition (a loop the analysis can check, unlike a predicate
// lambda).
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    condition_.wait(lock);
    lock.release();
  }
  // Returns false when `deadline` passed before a wakeup.
  template <class Clock, class Duration>
  bool waitUntil(Mutex& mutex, std::chrono::time_point<Clock, Duration> deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    bool woken = condition_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  void notifyOne() { condition_.notify_one(); }
  void notifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

}  // namespace quorin
