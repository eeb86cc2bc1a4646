#include "shell/push_payload.h"

#include <glib.h>

#include <ctime>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "base/json.h"
#include "base/utf8.h"

namespace quorin {
namespace {

SystemError badPayload(const std::string& reason) {
  SystemError error;
  error.domain = "QuorinPushPayload";
  error.code = 1;
  error.localizedDescription = reason;
  return error;
}

void copyText(const boost::json::object& from, std::string_view key, boost::json::object& to,
              std::string_view toKey) {
  const boost::json::value* value = from.if_contains(key);
  if (value != nullptr && value->is_string()) to[toKey] = value->as_string();
}

// The notification object a payload with an alert is presented as.
boost::json::object presentedNotification(const boost::json::object& payload, const boost::json::object& aps) {
  boost::json::object content;
  const boost::json::value& alert = aps.at("alert");
  if (alert.is_string()) {
    content["body"] = alert.as_string();
  } else if (alert.is_object()) {
    copyText(alert.as_object(), "title", content, "title");
    copyText(alert.as_object(), "subtitle", content, "subtitle");
    copyText(alert.as_object(), "body", content, "body");
  }
  if (const boost::json::value* badge = aps.if_contains("badge"); badge != nullptr && badge->is_int64()) {
    content["badge"] = badge->as_int64();
  }
  copyText(aps, "sound", content, "sound");
  copyText(aps, "category", content, "categoryIdentifier");
  copyText(aps, "thread-id", content, "threadIdentifier");
  content["userInfo"] = payload;
  g_autofree gchar* identifier = g_uuid_string_random();
  return boost::json::object{{"identifier", identifier},
                             {"date", static_cast<double>(std::time(nullptr))},
                             {"remote", true},
                             {"content", std::move(content)}};
}

}  // namespace

Result<std::vector<std::string>> pushEventLines(std::string_view payload) {
  const size_t first = payload.find_first_not_of(" \t\r\n");
  payload = first == std::string_view::npos ? std::string_view() : payload.substr(first);
  payload = payload.substr(0, payload.find_last_not_of(" \t\r\n") + 1);
  if (payload.size() > kMaxPushPayloadBytes) {
    return badPayload("the payload is " + std::to_string(payload.size()) + " bytes, more than " +
                      std::to_string(kMaxPushPayloadBytes));
  }
  if (!isValidUtf8(payload, Utf8Nul::kRefused)) return badPayload("the payload is not UTF-8 text");
  boost::system::error_code parseError;
  boost::json::value value = parseExternalJson(payload, parseError);
  if (parseError) return badPayload("the payload is not valid JSON (" + jsonErrorReason(parseError) + ")");
  if (!value.is_object()) return badPayload("the payload is not a JSON object");
  const boost::json::object& object = value.as_object();
  const boost::json::value* aps = object.if_contains("aps");
  if (aps == nullptr) return badPayload("the payload has no aps member");
  if (!aps->is_object()) return badPayload("the payload's aps is not an object");

  std::vector<std::string> lines;
  if (aps->as_object().contains("alert")) {
    lines.push_back(boost::json::serialize(boost::json::object{
        {"type", "willPresent"}, {"notification", presentedNotification(object, aps->as_object())}}));
  }
  lines.push_back(boost::json::serialize(boost::json::object{{"type", "remoteNotification"}, {"payload", object}}));
  return lines;
}

}  // namespace quorin
