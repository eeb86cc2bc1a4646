#pragma once

#include <memory>
#include <string>

#include "shell/event_line.h"
#include "shell/events_reader.h"

namespace quorin {

class ScriptBridge;
class UIApplication;

// Delivers the events of the events input to the running app, following the
// idle rule: the first line once the script's root component has started and
// the host is idle (ActivityTracker), each next line once it is idle again;
// at the end of the input it stops the main run loop once idle with no script
// timer pending; a `quit` line stops it once idle, timers or not. A refused
// line (EventLine's reasons, or longer than kMaxEventLineBytes) is reported
// on stderr with its line number and skipped.
//
// Lines come from an EventsReader on the main run loop. The feeder takes one
// line per dispatch of its own GLib source and returns to the run loop
// before the next, also after a refused or blank line, so a stop (a signal,
// a fatal script error) is seen between any two lines.
//
// Main thread only, but for the idle observer it installs (any thread). One
// feeder per process; it must outlive the run loop's run().
class EventsFeeder {
 public:
  // `fd` (from openEventsInput) is read to its end and closed (unless it is
  // standard input); `inputName` names it in messages. `application`
  // outlives the feeder.
  EventsFeeder(int fd, std::string inputName, UIApplication& application);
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
  // Delivers one event to the application as the system would. Main thread.
  // Returns false for a quit event (nothing is delivered).
  static bool deliver(UIApplication& application, const SystemEvent& event);

 private:
  struct Pump;
  // Handles at most one line, when the host is idle; stops at the end. Main
  // thread, from the pump's source.
  void pumpOnce();
  void stop();

  std::shared_ptr<Pump> pump_;
  EventsReader reader_;
  UIApplication& application_;
  const std::string inputName_;
  bool started_ = false;
  bool stopped_ = false;
};

// The root view's bridge of the application's key window, or null before the
// launch has made one.
ScriptBridge* scriptBridgeOfApplication(UIApplication& application);

}  // namespace quorin
