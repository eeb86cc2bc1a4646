#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include <boost/json/object.hpp>

#include "shell/events_feeder.h"

typedef struct _GDBusConnection GDBusConnection;

namespace quorin {

// The running app's side of its control on the session bus (see
// control_protocol.h): it owns the app's bus name and takes the events other
// processes forward. Each forwarded line is untrusted input: it is checked as
// an events-file line is (parseEventLine, the line cap) and a bad one is
// refused with the reason before anything is delivered; the caller (its
// user asked of the bus, asynchronously) must be the bus's own user (the
// user of the bus daemon, from the connection's socket) or the app's: the
// app's user can already do all the app does, so its calls grant nothing
// new, and a tool run by the same user as the app keeps working when the app
// runs on a bus of another user that admits it. Accepted events go
// to the sink (the events feeder), which delivers them under the idle rule;
// the answer goes back to the caller when the event's answer comes, from any
// thread. The calls are taken, checked and (once the app stops) refused on
// the control's own thread, so each gets an answer also while the main
// thread is stopping; accepted events reach the sink through the main run
// loop. Nothing here blocks the main thread but claim(), which runs before
// the launch, and the destructor, at the stop.
//
// Tool calls (the Tool method) are checked the same way (the caller, a JSON
// object of at most kMaxToolRequestBytes naming a tool) and run on the main
// thread under the same idle rule, in order with the events.
//
// The methods: main thread only.
class ControlServer {
 public:
  // How a tool answers its caller: once, with its answer or why it failed.
  // Any thread.
  struct ToolReply {
    std::function<void(const boost::json::object& answer)> answer;
    std::function<void(const std::string& reason)> fail;
  };
  // Runs one request of a tool ({"tool": name, ...}) on the main thread.
  using ToolHandler = std::function<void(const boost::json::object& request, ToolReply reply)>;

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
  // What renders the window for Screenshot: called on the main thread with
  // the function that takes the PNG (once); none set: the app runs headless
  // and every screenshot is refused with kErrorHeadless.
  using ScreenshotSource = std::function<void(std::function<void(Result<std::string>)> done)>;
  void setScreenshotSource(ScreenshotSource source);

  // The tool called `name` (a request for a tool nobody added is refused).
  void addTool(std::string name, ToolHandler handler);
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
