/*
 * Parses notification and response objects from JSON into plain notification values, checking each
 * member's type and stopping at the first bad one. Every error goes through badInput, so all
 * errors share one domain and code and have a description of the form "path: problem". The path
 * grows through memberPath as parsing descends, e.g. "notification", then "notification.content",
 * then "notification.content.badge". Optional members treat a JSON null as absent, and unknown
 * members are skipped.
 */
#include "platform/system/user_notifications.h"

#include <cmath>
#include <string>
#include <utility>

namespace quorin {
namespace {

SystemError badInput(std::string_view where, std::string_view problem) {
  SystemError error;
  error.domain = std::string(kCocoaErrorDomain);
  error.code = kCocoaPropertyListReadCorruptError;
  error.localizedDescription = std::string(where) + ": " + std::string(problem);
  return error;
}

// "parent.key", or "key" for a member at the top level.
std::string memberPath(std::string_view parent, std::string_view key) {
  // An empty parent marks the top level of a response line, giving e.g. "userText" rather than
  // ".userText".
  if (parent.empty()) return std::string(key);
  return std::string(parent) + "." + std::string(key);
}

// The member `key` of `object`, or null when it is absent (null counts as
// absent for every optional member).
const boost::json::value* optionalMember(const boost::json::object& object, std::string_view key) {
  const boost::json::value* member = object.if_contains(key);
  return member == nullptr || member->is_null() ? nullptr : member;
}

// Reads an optional text member into `out`; returns the error, if any.
Status readText(const boost::json::object& object, std::string_view parent, std::string_view key,
                std::optional<std::string>& out) {
  const boost::json::value* member = optionalMember(object, key);
  // An absent or null member leaves `out` unchanged, so a default set before the call survives.
  if (member == nullptr) return Status();
  if (!member->is_string()) return badInput(memberPath(parent, key), "expected text");
  out = std::string(member->get_string());
  return Status();
}

// A JSON number with an integral value that fits in 64 bits, or nothing.
std::optional<int64_t> integralValue(const boost::json::value& value) {
  // Boost.JSON stores parsed integers as int64, or as uint64 when above INT64_MAX. Doubles cover
  // numbers written with a fraction or exponent, such as 3.0.
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64()) {
    uint64_t u = value.get_uint64();
    // For example, 2^64-1 as uint64 is beyond INT64_MAX and is refused rather than wrapped to a
    // negative value.
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_double()) {
    double d = value.get_double();
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 ||
        d >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

Result<UNNotificationContent> contentFromJson(const boost::json::value& value,
                                              std::string_view where) {
  if (!value.is_object()) return badInput(where, "expected an object");
  const boost::json::object& object = value.get_object();
  UNNotificationContent content;
  struct TextMember {
    std::string_view key;
    std::optional<std::string> UNNotificationContent::*field;
  };
  // Member pointers let one loop read all six text members with the same checks.
  static constexpr TextMember kTextMembers[] = {
      {"title", &UNNotificationContent::title},
      {"subtitle", &UNNotificationContent::subtitle},
      {"body", &UNNotificationContent::body},
      {"sound", &UNNotificationContent::sound},
      {"categoryIdentifier", &UNNotificationContent::categoryIdentifier},
      {"threadIdentifier", &UNNotificationContent::threadIdentifier},
  };
  for (const TextMember& member : kTextMembers) {
    // A failed read returns its error at once, so later members are not examined.
    if (Status error = readText(object, where, member.key, content.*member.field); !error.ok()) return error.error();
  }
  if (const boost::json::value* badge = optionalMember(object, "badge")) {
    std::optional<int64_t> number = integralValue(*badge);
    // For example, 1.5, "3" and 1e19 are all refused with "expected an integer", while 3.0 becomes
    // 3.
    if (!number) return badInput(memberPath(where, "badge"), "expected an integer");
    content.badge = *number;
  }
  if (const boost::json::value* userInfo = optionalMember(object, "userInfo")) {
    if (!userInfo->is_object()) return badInput(memberPath(where, "userInfo"), "expected an object");
    // The payload object is copied as it stands; its own members are not checked.
    content.userInfo = userInfo->get_object();
  }
  return content;
}

Result<UNNotification> notificationAt(const boost::json::value& value, std::string_view where) {
  if (!value.is_object()) return badInput(where, "expected an object");
  const boost::json::object& object = value.get_object();
  UNNotification notification;

  const boost::json::value* identifier = optionalMember(object, "identifier");
  // A null identifier counts as missing, since optionalMember treats null as absent.
  if (identifier == nullptr) return badInput(memberPath(where, "identifier"), "missing");
  if (!identifier->is_string()) return badInput(memberPath(where, "identifier"), "expected text");
  notification.requestIdentifier = std::string(identifier->get_string());

  if (const boost::json::value* date = optionalMember(object, "date")) {
    if (!date->is_number()) {
      return badInput(memberPath(where, "date"), "expected a number (seconds since 1970)");
    }
    // Integers are converted too, so "date": 0 and "date": 0.0 read the same.
    double seconds = date->to_number<double>();
    // The range test is negated so that NaN, which fails every comparison, is rejected as well.
    // Both 1e300 and -62135596801 fall outside the bounds.
    if (!(seconds >= kEarliestNotificationDate && seconds <= kLatestNotificationDate)) {
      return badInput(memberPath(where, "date"), "out of range (years 0001 to 9999)");
    }
    notification.date = seconds;
  }

  if (const boost::json::value* remote = optionalMember(object, "remote")) {
    if (!remote->is_bool()) return badInput(memberPath(where, "remote"), "expected a boolean");
    notification.remote = remote->get_bool();
  }

  if (const boost::json::value* content = optionalMember(object, "content")) {
    Result<UNNotificationContent> parsed = contentFromJson(*content, memberPath(where, "content"));
    if (!parsed) return parsed.error();
    notification.content = std::move(parsed).value();
  }
  return notification;
}

}  // namespace

Result<UNNotification> notificationFromJson(const boost::json::value& value) {
  return notificationAt(value, "notification");
}

Result<UNNotificationResponse> notificationResponseFromJson(const boost::json::object& line) {
  UNNotificationResponse response;
  // Unlike the optional members, a null "notification" is not treated as absent: it reaches
  // notificationAt and fails there with "notification: expected an object".
  const boost::json::value* notification = line.if_contains("notification");
  if (notification == nullptr) return badInput("notification", "missing");
  Result<UNNotification> parsed = notificationAt(*notification, "notification");
  if (!parsed) return parsed.error();
  response.notification = std::move(parsed).value();

  std::optional<std::string> actionIdentifier;
  if (Status error = readText(line, "", "actionIdentifier", actionIdentifier); !error.ok()) return error.error();
  // Only a present action identifier replaces the default tap identifier that
  // UNNotificationResponse starts with.
  if (actionIdentifier) response.actionIdentifier = std::move(*actionIdentifier);
  // userText is read straight into the response, so an empty string stays present and still marks
  // a text-input response.
  if (Status error = readText(line, "", "userText", response.userText); !error.ok()) return error.error();
  return response;
}

}  // namespace quorin
