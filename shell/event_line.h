#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/object.hpp>

#include "base/system_error.h"
#include "platform/system/user_notifications.h"

namespace quorin {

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

// Parses one line (without its newline). A line that is not UTF-8 text, not
// valid JSON, not an object, has no known `type` or lacks a member its type
// needs (or has it of the wrong type) is refused with the reason. Any thread.
EventLine parseEventLine(std::string_view line);

}  // namespace quorin
