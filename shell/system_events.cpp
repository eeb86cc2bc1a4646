/*
 * Turns the lines of an events file into system events and feeds them to the running app, one at a
 * time, whenever the host is idle. parseEventLine looks up the line's "type" in kEventTypes and
 * hands the whole object to that type's parser, which returns either an event or a refusal
 * message. EventsFeeder starts a detached reader thread that appends numbered lines to the
 * mutex-guarded queue in Shared and wakes the main run loop. The idle observer installed by
 * start() runs pump on the main thread, which parses and delivers one line per idle moment. Lines
 * are taken only after rootComponentStarted, and the run loop stops at a quit line or at the end
 * of the input once no script timer is pending.
 */
#include "shell/system_events.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <thread>
#include <utility>

#include <boost/json/parse.hpp>

#include "base/mutex.h"
#include "base/json.h"
#include "base/notification_hub.h"
#include "base/run_loop.h"
#include "base/thread_name.h"
#include "runtime/script_bridge.h"
#include "base/task_queue.h"
#include "platform/system/application.h"
#include "base/hex_digits.h"
#include "platform/system/script_root_view.h"
#include "shell/trace.h"
#include "platform/system/user_notification_center.h"

namespace quorin {
namespace {

// The empty event is what pump reads as "skip this line", and the message is what it prints.
EventLine refused(std::string message) { return {std::nullopt, std::move(message)}; }

// Reads two hex digits per byte, high digit first: "0aFF" gives 0x0a*16... that is, bytes 0x0a and
// 0xff. An odd length or any digit that hexDigitValue rejects gives nullopt, while "" gives an
// empty byte string.
std::optional<std::string> bytesFromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = hexDigitValue(hex[i]);
    int low = hexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// An empty view counts as blank, because find_first_not_of then returns npos.
bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The text member `key` of `object`: absent (nothing), a text, or an error.
struct TextMember {
  std::optional<std::string> text;
  std::string errorMessage;
};

// An absent member and a JSON null both give no text and no error, so callers treat null as
// missing. The error text is `where` followed by `key`, for example "registrationFailed: error." +
// "domain" gives "registrationFailed: error.domain is not a text".
TextMember textMember(const boost::json::object& object, std::string_view key, std::string_view where) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_string()) return {std::nullopt, std::string(where) + std::string(key) + " is not a text"};
  return {std::string(value->as_string()), {}};
}

EventLine parseRegistered(const boost::json::object& line) {
  TextMember token = textMember(line, "deviceToken", "registered: ");
  if (!token.errorMessage.empty()) return refused(token.errorMessage);
  // An empty deviceToken passes this check and becomes an empty byte string.
  if (!token.text) return refused("registered: deviceToken is missing");
  std::optional<std::string> bytes = bytesFromHex(*token.text);
  if (!bytes) return refused("registered: deviceToken is not hex text (two hex digits a byte)");
  return {system_event::Registered{std::move(*bytes)}, {}};
}

EventLine parseRegistrationFailed(const boost::json::object& line) {
  const boost::json::value* error = line.if_contains("error");
  if (error == nullptr || error->is_null()) return refused("registrationFailed: error is missing");
  if (!error->is_object()) return refused("registrationFailed: error is not an object");
  const boost::json::object& fields = error->as_object();
  // domain and code are required, message defaults to an empty description, and userInfo is
  // optional but must be an object when present.
  SystemError systemError;
  TextMember domain = textMember(fields, "domain", "registrationFailed: error.");
  if (!domain.errorMessage.empty()) return refused(domain.errorMessage);
  if (!domain.text) return refused("registrationFailed: error.domain is missing");
  systemError.domain = *domain.text;
  const boost::json::value* code = fields.if_contains("code");
  if (code == nullptr || code->is_null()) return refused("registrationFailed: error.code is missing");
  // Only the int64 form is accepted, so 1.5 is refused, and so is any number that boost::json
  // holds as uint64.
  if (code->is_int64()) {
    systemError.code = code->as_int64();
  } else {
    return refused("registrationFailed: error.code is not an integer");
  }
  TextMember message = textMember(fields, "message", "registrationFailed: error.");
  if (!message.errorMessage.empty()) return refused(message.errorMessage);
  systemError.localizedDescription = message.text.value_or("");
  const boost::json::value* userInfo = fields.if_contains("userInfo");
  if (userInfo != nullptr && !userInfo->is_null()) {
    if (!userInfo->is_object()) return refused("registrationFailed: error.userInfo is not an object");
    systemError.userInfo = userInfo->as_object();
  }
  return {system_event::RegistrationFailed{std::move(systemError)}, {}};
}

EventLine parseRemoteNotification(const boost::json::object& line) {
  const boost::json::value* payload = line.if_contains("payload");
  if (payload == nullptr || payload->is_null()) return refused("remoteNotification: payload is missing");
  if (!payload->is_object()) return refused("remoteNotification: payload is not an object");
  return {system_event::RemoteNotification{payload->as_object()}, {}};
}

EventLine parseNotificationResponse(const boost::json::object& line) {
  // The whole line object is passed, so the response's members sit at the top level beside "type".
  Result<UNNotificationResponse> response = notificationResponseFromJson(line);
  if (!response.ok()) return refused("notificationResponse: " + response.error().localizedDescription);
  return {system_event::NotificationResponse{std::move(response).value()}, {}};
}

EventLine parseWillPresent(const boost::json::object& line) {
  const boost::json::value* notification = line.if_contains("notification");
  if (notification == nullptr || notification->is_null()) return refused("willPresent: notification is missing");
  // Only presence is checked here, and notificationFromJson decides whether the value has the
  // right shape.
  Result<UNNotification> parsed = notificationFromJson(*notification);
  if (!parsed.ok()) return refused("willPresent: " + parsed.error().localizedDescription);
  return {system_event::WillPresent{std::move(parsed).value()}, {}};
}

EventLine parseOpenURL(const boost::json::object& line) {
  TextMember url = textMember(line, "url", "openURL: ");
  if (!url.errorMessage.empty()) return refused(url.errorMessage);
  // An empty url is refused with the same message as an absent or null one.
  if (!url.text || url.text->empty()) return refused("openURL: url is missing");
  system_event::OpenURL event{std::move(*url.text), {}};
  const boost::json::value* options = line.if_contains("options");
  if (options != nullptr && !options->is_null()) {
    if (!options->is_object()) return refused("openURL: options is not an object");
    event.options = options->as_object();
  }
  return {std::move(event), {}};
}

using LineParser = EventLine (*)(const boost::json::object& line);

struct EventType {
  std::string_view name;
  LineParser parser;
};

// parseEventLine searches this table in order and the first matching name wins. The three
// member-less types ignore the object.
const EventType kEventTypes[] = {
    {"registered", parseRegistered},
    {"registrationFailed", parseRegistrationFailed},
    {"remoteNotification", parseRemoteNotification},
    {"notificationResponse", parseNotificationResponse},
    {"willPresent", parseWillPresent},
    {"openURL", parseOpenURL},
    {"memoryWarning", [](const boost::json::object&) -> EventLine { return {system_event::MemoryWarning{}, {}}; }},
    {"reload", [](const boost::json::object&) -> EventLine { return {system_event::Reload{}, {}}; }},
    {"quit", [](const boost::json::object&) -> EventLine { return {system_event::Quit{}, {}}; }},
};

}  // namespace

// A blank line returns no event and no message, so pump skips it silently. For example,
// {"type":"shake"} passes the JSON and type checks, matches no entry, and is refused with unknown
// type "shake".
EventLine parseEventLine(std::string_view line) {
  if (isBlank(line)) return {};
  boost::system::error_code parseError;
  boost::json::value value = parseExternalJson(line, parseError);
  if (parseError) return refused("not valid JSON (" + jsonErrorReason(parseError) + ")");
  if (!value.is_object()) return refused("not a JSON object");
  const boost::json::object& object = value.as_object();
  const boost::json::value* type = object.if_contains("type");
  if (type == nullptr || type->is_null()) return refused("type is missing");
  if (!type->is_string()) return refused("type is not a text");
  for (const EventType& eventType : kEventTypes) {
    // The match is exact and case-sensitive.
    if (eventType.name == type->as_string()) return eventType.parser(object);
  }
  return refused("unknown type \"" + std::string(type->as_string()) + "\"");
}

ScriptBridge* scriptBridgeOfApplication(UIApplication& application) {
  UIWindow* window = application.keyWindow();
  // Returns null when there is no key window, no root controller, or a root view that is not a
  // ScriptRootView.
  if (window == nullptr || window->rootViewController() == nullptr) return nullptr;
  auto* rootView = dynamic_cast<ScriptRootView*>(window->rootViewController()->view());
  return rootView == nullptr ? nullptr : &rootView->bridge();
}

// ---- the feeder --------------------------------------------------------------

struct EventsFeeder::Shared {
  Mutex mutex;
  // Pairs of a line number (starting at 1) and the line's text without its newline. The reader
  // appends them and pump pops them from the front.
  std::deque<std::pair<long, std::string>> lines GUARDED_BY(mutex);
  // Set once by the reader after its last line has been queued.
  bool endOfInput GUARDED_BY(mutex) = false;
  // True from the moment a wake task is posted until that task runs, so a burst of lines posts at
  // most one task.
  std::atomic<bool> wakePosted{false};

  // Makes the main thread look again. The wake task itself does nothing: the
  // moment the host is idle is when the last piece of work ends, and the end
  // of this task on the main thread is such a moment when nothing else runs.
  void wake(const std::shared_ptr<Shared>& self) {
    // A wake is already pending, so another would add nothing. The task clears the flag when it
    // runs, and the next wake then posts again.
    if (wakePosted.exchange(true)) return;
    MainRunLoop::shared().post([self] { self->wakePosted.store(false); });
  }
};

EventsFeeder::EventsFeeder(FILE* input, std::string inputName, UIApplication& application)
    : shared_(std::make_shared<Shared>()), application_(application), input_(input),
      inputName_(std::move(inputName)) {}

// The observer captures `this`, so it must be removed before the feeder goes away.
EventsFeeder::~EventsFeeder() { ActivityTracker::shared().setIdleObserver(nullptr); }

void EventsFeeder::start() {
  std::shared_ptr<Shared> shared = shared_;
  ActivityTracker::shared().setIdleObserver([this, shared] {
    // On the main thread, outside any task (every task counts until it has
    // run), so the host is really idle here; elsewhere the main thread is
    // asked to look.
    if (MainRunLoop::shared().isCurrent()) {
      // From any other thread the observer only posts a wake. When that task ends on the main
      // thread, the host becomes idle there and the observer runs again on the right thread.
      pump();
    } else {
      shared->wake(shared);
    }
  });
  // The reader may block on standard input for ever; it shares only `shared`
  // and is left to end with the process.
  std::thread([shared, input = input_] {
    nameCurrentThread("events-reader");
    char* buffer = nullptr;
    size_t capacity = 0;
    // Blank lines are counted too, so the numbers in messages match the file's line numbers.
    long number = 0;
    for (;;) {
      // getline grows `buffer` as needed. It returns -1 both at the end of the file and on a read
      // error, and either one ends the input.
      ssize_t length = ::getline(&buffer, &capacity, input);
      if (length < 0) break;
      std::string line(buffer, static_cast<size_t>(length));
      // Only the newline is removed. A preceding '\r' stays and is whitespace to both isBlank and
      // the JSON parser.
      if (!line.empty() && line.back() == '\n') line.pop_back();
      {
        MutexLock lock(shared->mutex);
        shared->lines.emplace_back(++number, std::move(line));
      }
      // The wake is posted after the lock is released.
      shared->wake(shared);
    }
    std::free(buffer);
    if (input != stdin) std::fclose(input);
    {
      MutexLock lock(shared->mutex);
      shared->endOfInput = true;
    }
    // This last wake lets pump see endOfInput even when the input had no lines at all.
    shared->wake(shared);
  }).detach();
  // The reader thread now owns the FILE.
  input_ = nullptr;
}

void EventsFeeder::rootComponentStarted() {
  started_ = true;
  // Lines may already be queued with no further wake coming, so the main thread is asked to look
  // now.
  shared_->wake(shared_);
}

void EventsFeeder::stop() {
  // Set before the loop stops, so that pump delivers nothing more.
  stopped_ = true;
  MainRunLoop::shared().stop();
}

void EventsFeeder::pump() {
  // Guards against a nested call from the idle observer firing while a delivery runs inside this
  // loop.
  if (pumping_ || stopped_) return;
  pumping_ = true;
  // After each delivery idle() is checked again. If the delivery started work, the loop ends here,
  // and the next idle moment calls pump again.
  while (!stopped_ && ActivityTracker::shared().idle()) {
    std::optional<std::pair<long, std::string>> next;
    bool endOfInput = false;
    {
      MutexLock lock(shared_->mutex);
      // Lines wait for the root component; the end of an input that has
      // nothing left to deliver stops the app even when none ever starts.
      if (started_ && !shared_->lines.empty()) {
        next = std::move(shared_->lines.front());
        shared_->lines.pop_front();
      }
      // True only when the reader has finished and nothing is queued. Queued lines that are
      // waiting for a root component keep this false.
      endOfInput = shared_->endOfInput && shared_->lines.empty();
    }
    if (next) {
      EventLine line = parseEventLine(next->second);
      if (!line.event) {
        if (!line.errorMessage.empty()) {
          // For example: "quorin: events.jsonl:3: type is missing".
          std::fprintf(stderr, "quorin: %s:%ld: %s\n", inputName_.c_str(), next->first, line.errorMessage.c_str());
        }
        continue;
      }
      if (!deliver(application_, *line.event)) stop();  // quit: timers are dropped with the runtime
      continue;
    }
    if (endOfInput) {
      ScriptBridge* bridge = scriptBridgeOfApplication(application_);
      // While timers are pending the loop keeps running, and a later idle call to pump checks
      // again.
      if (bridge == nullptr || !bridge->hasPendingTimers()) stop();
    }
    // There is nothing to deliver now, so the next wake or idle moment calls pump again.
    break;
  }
  pumping_ = false;
}

bool EventsFeeder::deliver(UIApplication& application, const SystemEvent& event) {
  UIApplicationDelegate* delegate = application.delegate();
  // Quit is checked first, so nothing is delivered for it. Events that go through the delegate are
  // dropped when there is no delegate.
  if (std::holds_alternative<system_event::Quit>(event)) return false;
  if (const auto* registered = std::get_if<system_event::Registered>(&event)) {
    if (delegate) delegate->didRegisterForRemoteNotificationsWithDeviceToken(application, registered->deviceToken);
  } else if (const auto* failed = std::get_if<system_event::RegistrationFailed>(&event)) {
    if (delegate) delegate->didFailToRegisterForRemoteNotificationsWithError(application, failed->error);
  } else if (const auto* remote = std::get_if<system_event::RemoteNotification>(&event)) {
    // The system's side of the handler keeps nothing: the result is the
    // app's answer to a background fetch that the host does not schedule.
    if (delegate) delegate->didReceiveRemoteNotification(application, remote->payload, [](UIBackgroundFetchResult) {});
  } else if (const auto* response = std::get_if<system_event::NotificationResponse>(&event)) {
    application.notificationCenter().deliverNotificationResponse(response->response);
  } else if (const auto* present = std::get_if<system_event::WillPresent>(&event)) {
    application.notificationCenter().presentNotificationInForeground(present->notification);
  } else if (const auto* open = std::get_if<system_event::OpenURL>(&event)) {
    if (delegate) {
      bool result = delegate->openURL(application, open->url, open->options);
      // Records the delegate's return value in the trace.
      Trace::record({{"op", "openURL.return"}, {"result", result}});
    }
  } else if (std::holds_alternative<system_event::MemoryWarning>(event)) {
    NotificationHub::shared().post(kMemoryWarningNotification);
  } else if (std::holds_alternative<system_event::Reload>(event)) {
    if (ScriptBridge* bridge = scriptBridgeOfApplication(application)) bridge->reload();
  }
  return true;
}

}  // namespace quorin
