/*
 * An in-memory desktop for tests: show traces each notification with non-empty text and appends it
 * to a history that never shrinks and to an on-screen list. Click and close remove the first
 * on-screen match by request identifier, then call the matching handler if one is set.
 */
#include "testing/fake_desktop_notifier.h"

#include <algorithm>

#include "base/trace.h"

namespace quorin::testing {

void FakeDesktopNotifier::show(const UNNotification& notification) {
  DesktopNotificationText text = desktopNotificationText(notification);
  if (text.empty()) return;
  Trace::record({{"op", "notification.show"},
                 {"identifier", notification.requestIdentifier},
                 {"title", text.summary},
                 {"body", text.body}});
  shown_.push_back(notification);
  onScreen_.push_back(notification);
}

bool FakeDesktopNotifier::click(const std::string& requestIdentifier) {
  auto found = std::find_if(onScreen_.begin(), onScreen_.end(),
                            [&](const UNNotification& n) { return n.requestIdentifier == requestIdentifier; });
  if (found == onScreen_.end()) return false;
  // The notification is moved out before the erase, which would invalidate `found`. The handler
  // receives this copy, not a list element.
  UNNotification notification = std::move(*found);
  onScreen_.erase(found);
  Trace::record({{"op", "notification.activated"}, {"identifier", notification.requestIdentifier}});
  if (handlers_.activated) handlers_.activated(notification);
  return true;
}

bool FakeDesktopNotifier::close(const std::string& requestIdentifier) {
  auto found = std::find_if(onScreen_.begin(), onScreen_.end(),
                            [&](const UNNotification& n) { return n.requestIdentifier == requestIdentifier; });
  if (found == onScreen_.end()) return false;
  onScreen_.erase(found);
  if (handlers_.closed) handlers_.closed(requestIdentifier);
  return true;
}

}  // namespace quorin::testing
