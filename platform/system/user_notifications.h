#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/result.h"

namespace quorin {

// The notification values the system hands the app: a delivered notification,
// its content, and the user's response to it. Plain values: copyable, no
// threading of their own.

// The action identifier of a response to a plain tap on the notification.
inline constexpr std::string_view kUNNotificationDefaultActionIdentifier =
    "com.apple.UNNotificationDefaultActionIdentifier";

// How a notification that arrives in the foreground is presented: a bit set.
using UNNotificationPresentationOptions = uint32_t;
inline constexpr UNNotificationPresentationOptions kUNNotificationPresentationOptionBadge = 1u << 0;
inline constexpr UNNotificationPresentationOptions kUNNotificationPresentationOptionSound = 1u << 1;
inline constexpr UNNotificationPresentationOptions kUNNotificationPresentationOptionAlert = 1u << 2;
inline constexpr UNNotificationPresentationOptions kUNNotificationPresentationOptionBanner = 1u << 3;
inline constexpr UNNotificationPresentationOptions kUNNotificationPresentationOptionList = 1u << 4;

// What a notification shows and carries. Every member may be absent; an
// absent one is reported to the script as null.
struct UNNotificationContent {
  std::optional<std::string> title;
  std::optional<std::string> subtitle;
  std::optional<std::string> body;
  // The number the app icon's badge is set to.
  std::optional<int64_t> badge;
  // The name of the sound played ("default" for the system sound).
  std::optional<std::string> sound;
  std::optional<std::string> categoryIdentifier;
  std::optional<std::string> threadIdentifier;
  // The custom payload, as delivered (not yet made JSON-safe).
  boost::json::object userInfo;
};

// A delivered notification: the identifier of the request that produced it,
// when it was delivered, whether it came from the push service, and its
// content.
struct UNNotification {
  std::string requestIdentifier;
  // Seconds since 1970-01-01T00:00:00Z; absent when the system gave no date.
  std::optional<double> date;
  bool remote = false;
  UNNotificationContent content;
};

// The user's response to a notification: a tap (the default action
// identifier) or a chosen action. A response from a text-input action is the
// only kind that carries `userText`; for every other response it is absent.
struct UNNotificationResponse {
  UNNotification notification;
  std::string actionIdentifier{kUNNotificationDefaultActionIdentifier};
  std::optional<std::string> userText;

  bool isTextInputResponse() const { return userText.has_value(); }
};

// The range of dates a notification object may carry: the years 0001 to 9999
// (UTC), which every calendar form of the date can show with four digits.
inline constexpr double kEarliestNotificationDate = -62135596800.0;  // 0001-01-01T00:00:00Z
inline constexpr double kLatestNotificationDate = 253402300799.999;  // 9999-12-31T23:59:59.999Z

// Reads a notification object of the events file and of the launch options:
//   { "identifier": text, "date": number (seconds since 1970), "remote": bool,
//     "content": { "title", "subtitle", "body", "sound", "categoryIdentifier",
//                  "threadIdentifier": text, "badge": integer,
//                  "userInfo": object } }
// Every member but "identifier" is optional, and null counts as absent.
// Members it does not know are ignored. On bad input returns an error in the
// Cocoa domain (the JSON reader's code) whose description names the member
// and what was expected, e.g. `notification.content.badge: expected an
// integer`.
Result<UNNotification> notificationFromJson(const boost::json::value& value);

// Reads the response members of an events-file line:
//   "notification" (a notification object, required), "actionIdentifier"
//   (text; the tap action when absent), "userText" (text; present only for a
//   text-input action).
// Errors as notificationFromJson.
Result<UNNotificationResponse> notificationResponseFromJson(const boost::json::object& line);

}  // namespace quorin
