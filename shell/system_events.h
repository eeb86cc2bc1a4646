#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/object.hpp>

#include "base/system_error.h"
#include "platform/system/user_notifications.h"

namespace quorin {

class ScriptBridge;
class UIApplication;

// The system events of the events file (`--events`), one JSON object a line.
namespace system_event {
struct Registered { std::string deviceToken; };  // the token's bytes
struct RegistrationFailed { SystemError error; };
struct RemoteNotification { boost::json::object payload; };
struct NotificationResponse { UNNotificationResponse response; };
struct WillPresent { UNNotification notification; };
struct OpenURL {
  std::string url;
  boost::json::object options;
};
struct MemoryWarning {};
struct Reload {};
struct Quit {};
}  // namespace system_event

using SystemEvent =
    std::variant<system_event::Registered, system_event::RegistrationFailed, system_event::RemoteNotification,
                 system_event::NotificationResponse, system_event::WillPresent, system_event::OpenURL,
                 system_event::MemoryWarning, system_event::Reload, system_event::Quit>;

// One line of the events file read: an event, nothing (a blank line), or the
// reason it is refused ("unknown type \"x\"").
struct EventLine {
  std::optional<SystemEvent> event;
  std::string errorMessage;  // set when the line is refused
};

// Parses one line. Any thread.
EventLine parseEventLine(std::string_view line);

// Delivers the events of an events file to the running app, following the
// idle rule: the first line once the script's root component has started and
// the host is idle (ActivityTracker), each next line once it is idle again;
// at the end of the input it stops the main run loop once idle with no script
// timer pending; a `quit` line stops it once idle, timers or not. Lines are
// read on a reader thread of its own, so a slow standard input never blocks
// the main thread. A refused line is reported on stderr with its line number
// and skipped.
//
// Main-thread only, but for the idle observer it installs. One feeder per
// process; it must outlive the run loop's run().
class EventsFeeder {
 public:
  // `input` is read to its end and closed (unless it is stdin) by the reader
  // thread; `inputName` names it in messages. `application` outlives the
  // feeder.
  EventsFeeder(FILE* input, std::string inputName, UIApplication& application);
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
  struct Shared;
  // Delivers lines while the host is idle; stops at the end. Main thread,
  // outside any task.
  void pump();
  void stop();

  std::shared_ptr<Shared> shared_;
  UIApplication& application_;
  FILE* input_;
  const std::string inputName_;
  bool started_ = false;
  bool pumping_ = false;
  bool stopped_ = false;
};

// The root view's bridge of the application's key window, or null before the
// launch has made one.
ScriptBridge* scriptBridgeOfApplication(UIApplication& application);

}  // namespace quorin
