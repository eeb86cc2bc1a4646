#pragma once

#include <memory>

namespace quorin {

class NotificationHub;

// Hears the system's low-memory warnings (GIO's memory monitor: the
// low-memory-monitor service on the system bus, or the desktop portal inside
// a sandbox) while it lives, and delivers each one, whatever its level, on
// the main thread as the memory-warning event is: the memory-warning
// notification is posted (the stores empty their value caches), traced as
// {"op":"memoryWarning","source":"system"}.
//
// When nothing owns the service's name on the system bus (or there is no
// system bus) and no portal is in use, GIO's monitor stays silent; one info
// line in the log says so. Main thread only: made, used and destroyed there.
class SystemMemoryWarnings {
 public:
  // Starts listening; the warnings are posted on `hub`, which outlives the
  // listener. Returns at once; the bus is reached in the background.
  static std::unique_ptr<SystemMemoryWarnings> start(NotificationHub& hub);
  ~SystemMemoryWarnings();
  SystemMemoryWarnings(const SystemMemoryWarnings&) = delete;
  SystemMemoryWarnings& operator=(const SystemMemoryWarnings&) = delete;

 private:
  struct State;
  explicit SystemMemoryWarnings(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorin
