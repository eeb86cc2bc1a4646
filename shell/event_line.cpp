/*
 * Turns one line of the events file into a SystemEvent or a refusal message. parseEventLine
 * checks, in order, that the line is not blank, is UTF-8, parses as JSON, is an object and has a
 * text `type`. It then finds that type in kEventTypes and hands the whole object to the matching
 * parser. Each parser reads only the members its event needs and stops at the first bad one, so a
 * refused line carries exactly one reason, prefixed by its type name; members no parser reads are
 * ignored.
 */
#include "shell/event_line.h"

#include <utility>

#include <boost/json/parse.hpp>

#include "base/hex.h"
#include "base/json.h"
#include "base/utf8.h"

namespace quorin {
namespace {

// A refusal has no event and a non-empty message, while a blank line gives an EventLine with both
// empty.
EventLine refused(std::string message) { return {std::nullopt, std::move(message)}; }

std::optional<std::string> bytesFromHex(std::string_view hex) {
  // An odd length such as "abc" is refused; an empty text passes and gives empty bytes. A negative
  // hexDigitValue result below marks a non-hex character, so "zz" fails.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = hexDigitValue(hex[i]);
    int low = hexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Each pair is one byte: "0a" gives 0*16+10 = 10 and "FF" gives 15*16+15 = 255, stored as a
    // char.
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// Only spaces, tabs, CR and LF count as blank; an empty line is blank too, since find_first_not_of
// then returns npos.
bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The text member `key` of `object`: absent (nothing), a text, or an error.
struct TextMember {
  // Both fields empty means the member was absent or null; a non-empty errorMessage means it held
  // another JSON type.
  std::optional<std::string> text;
  std::string errorMessage;
};

// `where` is put before `key`, so textMember(fields, "domain", "registrationFailed: error.")
// reports "registrationFailed: error.domain is not a text". A null value counts as missing.
TextMember textMember(const boost::json::object& object, std::string_view key, std::string_view where) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_string()) return {std::nullopt, std::string(where) + std::string(key) + " is not a text"};
  return {std::string(value->as_string()), {}};
}

EventLine parseRegistered(const boost::json::object& line) {
  TextMember token = textMember(line, "deviceToken", "registered: ");
  if (!token.errorMessage.empty()) return refused(token.errorMessage);
  if (!token.text) return refused("registered: deviceToken is missing");
  std::optional<std::string> bytes = bytesFromHex(*token.text);
  if (!bytes) return refused("registered: deviceToken is not hex text (two hex digits a byte)");
  return {system_event::Registered{std::move(*bytes)}, {}};
}

EventLine parseRegistrationFailed(const boost::json::object& line) {
  const boost::json::value* error = line.if_contains("error");
  // Checks run in a fixed order, domain before code, so {"code":1} is refused for the missing
  // domain.
  if (error == nullptr || error->is_null()) return refused("registrationFailed: error is missing");
  if (!error->is_object()) return refused("registrationFailed: error is not an object");
  const boost::json::object& fields = error->as_object();
  SystemError systemError;
  TextMember domain = textMember(fields, "domain", "registrationFailed: error.");
  if (!domain.errorMessage.empty()) return refused(domain.errorMessage);
  if (!domain.text) return refused("registrationFailed: error.domain is missing");
  systemError.domain = *domain.text;
  const boost::json::value* code = fields.if_contains("code");
  if (code == nullptr || code->is_null()) return refused("registrationFailed: error.code is missing");
  // Only a value held as a 64-bit signed integer is accepted; a fraction such as 1.5 is refused.
  if (code->is_int64()) {
    systemError.code = code->as_int64();
  } else {
    return refused("registrationFailed: error.code is not an integer");
  }
  TextMember message = textMember(fields, "message", "registrationFailed: error.");
  if (!message.errorMessage.empty()) return refused(message.errorMessage);
  // message is optional: when it is missing, the description is empty. A missing userInfo is left
  // as SystemError sets it.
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
  // The whole line object, not a nested member, goes to notificationResponseFromJson, so the
  // response's members sit beside `type`.
  Result<UNNotificationResponse> response = notificationResponseFromJson(line);
  if (!response.ok()) return refused("notificationResponse: " + response.error().localizedDescription);
  return {system_event::NotificationResponse{std::move(response).value()}, {}};
}

EventLine parseWillPresent(const boost::json::object& line) {
  const boost::json::value* notification = line.if_contains("notification");
  if (notification == nullptr || notification->is_null()) return refused("willPresent: notification is missing");
  // Any present JSON value is passed on; notificationFromJson decides whether it fits, and its
  // reason gets the "willPresent: " prefix.
  Result<UNNotification> parsed = notificationFromJson(*notification);
  if (!parsed.ok()) return refused("willPresent: " + parsed.error().localizedDescription);
  return {system_event::WillPresent{std::move(parsed).value()}, {}};
}

EventLine parseOpenURL(const boost::json::object& line) {
  TextMember url = textMember(line, "url", "openURL: ");
  if (!url.errorMessage.empty()) return refused(url.errorMessage);
  if (!url.text) return refused("openURL: url is missing");
  if (url.text->empty()) return refused("openURL: url is empty");
  // options starts as an empty object and is replaced only when the line carries a non-null
  // object.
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

// Searched in order by exact, case-sensitive name. The captureless lambdas convert to LineParser
// and ignore the line's members.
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

EventLine parseEventLine(std::string_view line) {
  if (isBlank(line)) return {};
  // validUtf8Prefix gives the count of valid leading bytes, which equals the size only for a fully
  // valid line; otherwise that count is the offset of the first bad byte.
  if (const size_t good = validUtf8Prefix(line, Utf8Nul::kRefused); good != line.size()) {
    return refused("not UTF-8 text (a bad byte at offset " + std::to_string(good) + ")");
  }
  boost::system::error_code parseError;
  boost::json::value value = parseExternalJson(line, parseError);
  if (parseError) return refused("not valid JSON (" + jsonErrorReason(parseError) + ")");
  if (!value.is_object()) return refused("not a JSON object");
  const boost::json::object& object = value.as_object();
  const boost::json::value* type = object.if_contains("type");
  if (type == nullptr || type->is_null()) return refused("type is missing");
  if (!type->is_string()) return refused("type is not a text");
  for (const EventType& eventType : kEventTypes) {
    // The first entry whose name equals the type string decides, and its parser gets the whole
    // object.
    if (eventType.name == type->as_string()) return eventType.parser(object);
  }
  return refused("unknown type \"" + std::string(type->as_string()) + "\"");
}

}  // namespace quorin
