/*
 * Builds the summary and body the desktop shows for a notification, reading the payload's
 * aps.alert only when a remote notification arrives with both title and body empty.
 */
#include "platform/system/desktop_notifier.h"

namespace quorin {
namespace {

// The text member `key` of `object`, or nothing.
std::string textMember(const boost::json::object& object, std::string_view key) {
  // A member that is absent, or present but not text, gives an empty string rather than an error.
  const boost::json::value* member = object.if_contains(key);
  return member != nullptr && member->is_string() ? std::string(member->get_string()) : std::string();
}

}  // namespace

DesktopNotificationText desktopNotificationText(const UNNotification& notification) {
  const UNNotificationContent& content = notification.content;
  DesktopNotificationText text{content.title.value_or(""), content.body.value_or("")};
  // Local notifications, and remote ones that already carry a title or body, keep their content's
  // text unchanged.
  if (!text.empty() || !notification.remote) return text;
  const boost::json::value* aps = content.userInfo.if_contains("aps");
  // With no aps object both fields stay empty, so the caller treats the text as empty and shows
  // nothing.
  if (aps == nullptr || !aps->is_object()) return text;
  const boost::json::value* alert = aps->get_object().if_contains("alert");
  if (alert == nullptr) return text;
  if (alert->is_string()) {
    text.body = std::string(alert->get_string());
  } else if (alert->is_object()) {
    // An alert object sets both fields at once; a missing or non-text "title" or "body" leaves
    // that field empty.
    text.summary = textMember(alert->get_object(), "title");
    text.body = textMember(alert->get_object(), "body");
  }
  return text;
}

}  // namespace quorin
