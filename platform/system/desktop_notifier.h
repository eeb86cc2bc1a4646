#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/system/user_notifications.h"

namespace quorin {

// What the desktop shows of a notification: the summary line and the body,
// as plain text. A notification without a title and a body (a remote one
// whose content was not filled in) takes them from its payload's `aps.alert`:
// text is the body; an object gives its "title" and "body". Nothing to show
// when both stay empty.
struct DesktopNotificationText {
  std::string summary;
  std::string body;
  bool empty() const { return summary.empty() && body.empty(); }
};
DesktopNotificationText desktopNotificationText(const UNNotification& notification);

// Shows notifications on the user's desktop and reports the user's clicks.
// Main thread only: every call, and every handler call, happens on the main
// run loop.
class DesktopNotifier {
 public:
  struct Handlers {
    // The user clicked `notification` (as it was shown). At most once per
    // shown notification.
    std::function<void(const UNNotification& notification)> activated;
    // The desktop closed the notification with this request identifier (the
    // user dismissed it, it expired, or it was clicked); it is forgotten.
    std::function<void(const std::string& requestIdentifier)> closed;
  };

  DesktopNotifier() = default;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;
  virtual ~DesktopNotifier() = default;

  // Shows `notification` (its desktopNotificationText; nothing when that is
  // empty). Returns at once; the showing happens in the background and counts
  // as work for the idle rule until the desktop has answered. Traces
  // {"op":"notification.show","identifier":…,"title":…,"body":…} once it is
  // shown. When the desktop cannot show notifications, nothing happens.
  virtual void show(const UNNotification& notification) = 0;
  // Replaces the handlers. The notifier keeps them until it is destroyed or
  // they are replaced.
  virtual void setHandlers(Handlers handlers) = 0;
};

// The desktop's notification service (org.freedesktop.Notifications on the
// session bus), reached through GDBus when the first notification is shown.
// `appName` is the app's name as people see it; `desktopEntry` names its
// desktop entry (the bundle identifier). With no session bus or no service,
// nothing is shown and one info line is logged.
std::unique_ptr<DesktopNotifier> newDbusDesktopNotifier(std::string appName, std::string desktopEntry);

}  // namespace quorin
