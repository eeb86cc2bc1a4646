#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorin {

// The process's broadcast notifications (what the phone posts through its
// default notification centre), e.g. the memory warning.
inline constexpr std::string_view kMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

// One hub is made by the process's entry (UIApplicationMain) and passed to
// whoever posts or observes (a test makes its own).
//
// Observers are called synchronously on the thread that posts, in the order
// they were added. All methods may be called from any thread; an observer
// may remove itself (or any other) while being called.
//
// Removal is final: once removeObserver returns, the observer is not called
// again and no call of it is still running, so whatever it uses may go. A
// removal waits for calls in progress on other threads (not for one on its
// own thread: an observer that removes itself returns normally). Two
// observers that remove each other while both are running on two threads
// would wait for each other; observers do not do that.
class NotificationHub {
 public:
  using ObserverId = uint64_t;

  NotificationHub();
  // Every observer must have been removed.
  ~NotificationHub();
  NotificationHub(const NotificationHub&) = delete;
  NotificationHub& operator=(const NotificationHub&) = delete;

  ObserverId addObserver(std::string name, std::function<void()> observer);
  void removeObserver(ObserverId id);
  void post(std::string_view name);

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

}  // namespace quorin
