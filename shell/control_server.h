#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "shell/events_feeder.h"

typedef struct _GDBusConnection GDBusConnection;

namespace quorin {

// The running app's side of its control on the session bus (see
// control_protocol.h): it owns the app's bus name and takes the events other
// processes forward. Each forwarded line is untrusted input: it is checked as
// an events-file line is (parseEventLine, the line cap) and a bad one is
// refused with the reason before anything is delivered; the caller must be
// the bus's own user (asked of the bus, asynchronously). Accepted events go
// to the sink (the events feeder), which delivers them under the idle rule;
// the answer goes back to the caller when the event's answer comes, from any
// thread. The calls are taken, checked and (once the app stops) refused on
// the control's own thread, so each gets an answer also while the main
// thread is stopping; accepted events reach the sink through the main run
// loop. Nothing here blocks the main thread but claim(), which runs before
// the launch, and the destructor, at the stop.
//
// The methods: main thread only.
class ControlServer {
 public:
  // Exports the control object on `connection` and asks the bus once for
  // `name`, without queueing for it. Waits for the bus's answer (one round
  // trip) while dispatching GLib's default main context, so call it before
  // the launch. Returns the server when this process owns the name (it is
  // the app), null when another process owns it (the app runs already), and
  // the bus's error when it refused (its message says why).
  static Result<std::unique_ptr<ControlServer>> claim(GDBusConnection* connection, const std::string& name);

  // Refuses new events, answers those still waiting here with "not
  // delivered", releases the name, waits until what was sent has left (the
  // answer of a quit included) and ends the control thread.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  const std::string& name() const;
  // Where accepted events go from now on; those accepted before wait here
  // until it is set.
  void setSink(std::function<void(ForwardedEvent)> sink);
  // From now on every call is answered "not delivered" (the app is
  // stopping), also those accepted but not yet handed to the sink, so the
  // caller can start the app itself once the name is free.
  void stopAccepting();

  // The server's state, shared with the bus's callbacks (which may outlive
  // the server).
  struct Core;

 private:
  explicit ControlServer(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace quorin
