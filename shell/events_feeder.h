#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "shell/event_line.h"
#include "shell/events_reader.h"

namespace quorin {

class ScriptBridge;
class UIApplication;

// The answer of one delivered event, as a JSON object: {"handled": B} for
// openURL (the delegate's answer), {"fetchResult": text} for
// remoteNotification (when its fetch completion handler is called),
// {"presentationOptions": N} for willPresent and {"completed": true} for
// notificationResponse (when their completion handlers are called), and
// {"delivered": true} for any other. Where the app has no delegate to ask,
// the answer comes at once: {"handled": false}, {"presentationOptions": 0},
// {"completed": false}. Called at most once, on any thread.
using EventAnswer = std::function<void(boost::json::object answer)>;

// An event another process forwarded to the running app (the control on the
// session bus), with what to tell that process.
struct ForwardedEvent {
  SystemEvent event;
  EventAnswer answer;
  // Called instead of `answer` when the event is dropped undelivered (the app
  // stops first). Main thread.
  std::function<void()> dropped;
  // A tool's request (`quorin ui tree`, `quorin tap`): when set, it is run
  // under the idle rule in place of delivering `event`, and answers its
  // caller itself. Main thread.
  std::function<void()> toolAction = nullptr;
};

// Delivers the events of the events input to the running app, following the
// idle rule: the first line once the script's root component has started and
// the host is idle (ActivityTracker), each next line once it is idle again;
// at the end of the input it stops the main run loop once idle with no script
// timer (or animation frame callback) pending; a `quit` line stops it once idle, timers or not. A refused
// line (EventLine's reasons, or longer than kMaxEventLineBytes) is reported
// on stderr with its line number and skipped.
//
// Lines come from an EventsReader on the main run loop. The feeder takes one
// line per dispatch of its own GLib source and returns to the run loop
// before the next, also after a refused or blank line, so a stop (a signal,
// a fatal script error) is seen between any two lines.
//
// Forwarded events (enqueue) follow the same idle rule, before the next
// line of the input; a feeder without an input delivers only them and never
// stops the app by itself. After a `reload` the next event waits for the new
// generation's root component.
//
// Main thread only, but for the idle observer it installs (any thread). One
// feeder per process; it must outlive the run loop's run().
class EventsFeeder {
 public:
  // `fd` (from openEventsInput) is read to its end and closed (unless it is
  // standard input); `inputName` names it in messages. `application`
  // outlives the feeder.
  EventsFeeder(int fd, std::string inputName, UIApplication& application);
  // A feeder of forwarded events only.
  explicit EventsFeeder(UIApplication& application);
  ~EventsFeeder();
  EventsFeeder(const EventsFeeder&) = delete;
  EventsFeeder& operator=(const EventsFeeder&) = delete;

  // Starts reading. Main thread.
  void start();
  // The script's root component has started (after every reload too).
  // Main thread.
  void rootComponentStarted();
  // Delivers nothing more (the app is ending for another reason). Main thread.
  void stopDelivering() { stopped_ = true; }
  // Stops the app as a `quit` event does, once the host is idle (pending
  // timers dropped), whether or not the root component has started and
  // whatever is still queued (the window was closed). Main thread.
  void quitWhenIdle();
  // Queues a forwarded event for delivery. Events still queued when the
  // feeder is destroyed are dropped (their `dropped` is called). Main thread.
  void enqueue(ForwardedEvent event);
  // Delivers one event to the application as the system would and hands its
  // answer to `answer` when given (see EventAnswer). Main thread. Returns
  // false for a quit event (nothing is delivered; it is answered at once).
  static bool deliver(UIApplication& application, const SystemEvent& event, EventAnswer answer = {});

 private:
  struct Pump;
  // Handles at most one line, when the host is idle; stops at the end. Main
  // thread, from the pump's source.
  void pumpOnce();
  void stop();

  // Delivers `event`; false when it was a quit (the app stops).
  bool deliverOne(const SystemEvent& event, EventAnswer answer);

  std::shared_ptr<Pump> pump_;
  std::optional<EventsReader> reader_;  // absent without an input
  std::deque<ForwardedEvent> forwarded_;
  UIApplication& application_;
  const std::string inputName_;
  bool started_ = false;
  bool stopped_ = false;
  bool quitRequested_ = false;
};

// The root view's bridge of the application's key window, or null before the
// launch has made one.
ScriptBridge* scriptBridgeOfApplication(UIApplication& application);

}  // namespace quorin
