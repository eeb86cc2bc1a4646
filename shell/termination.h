#pragma once

#include <chrono>

namespace quorin {

// How long the normal stop may take after SIGINT or SIGTERM before the host
// exits anyway.
inline constexpr std::chrono::seconds kStopGracePeriod{5};

// Makes SIGINT and SIGTERM end the host. The signals are blocked before any
// thread exists (every thread inherits the mask) and taken by one thread of
// their own ("signals"), which does not depend on the main thread: it asks
// the main run loop to stop (the normal stop), and when the process has not
// exited `grace` later it prints what the stop was waiting for (the last
// setStopWaitingFor()) and exits with status 1. Every acknowledged write is
// already durable, so that exit loses nothing acknowledged. Call once, first
// thing, on the main thread.
void endOnTerminationSignals(std::chrono::milliseconds grace = kStopGracePeriod);

// What the stop waits for from now on, as a phrase for the message
// ("the script thread did not stop"). `what` must live for ever (a literal).
// Any thread.
void setStopWaitingFor(const char* what);

}  // namespace quorin
