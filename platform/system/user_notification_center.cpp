/*
 * Forwards notification events to the delegate, if one is set, and wraps each completion handler
 * so every call of it is traced before the caller's callback runs. When no delegate is set, both
 * delivery methods return false without tracing anything.
 */
#include "platform/system/user_notification_center.h"

#include <boost/json/object.hpp>

#include "platform/system/application.h"
#include "shell/trace.h"

namespace quorin {

UNUserNotificationCenter& UNUserNotificationCenter::currentNotificationCenter() {
  return UIApplication::sharedApplication().notificationCenter();
}

void UNUserNotificationCenter::setDelegate(UNUserNotificationCenterDelegate* delegate) {
  delegate_ = delegate;
  Trace::record({{"op", "notificationCenter.delegate"}});
}

bool UNUserNotificationCenter::deliverNotificationResponse(const UNNotificationResponse& response,
                                                           std::function<void()> completed) {
  if (delegate_ == nullptr) return false;
  // The wrapper is traced each time the delegate calls it, so a delegate calling twice makes two
  // records. An empty caller callback is skipped after tracing.
  delegate_->didReceiveNotificationResponse(*this, response, [completed = std::move(completed)] {
    Trace::record({{"op", "responseCompletion"}});
    if (completed) completed();
  });
  return true;
}

bool UNUserNotificationCenter::presentNotificationInForeground(
    const UNNotification& notification, std::function<void(UNNotificationPresentationOptions)> presented) {
  if (delegate_ == nullptr) return false;
  delegate_->willPresentNotification(
      *this, notification, [presented = std::move(presented)](UNNotificationPresentationOptions options) {
        Trace::record({{"op", "presentationOptions"}, {"options", options}});
        if (presented) presented(options);
      });
  return true;
}

}  // namespace quorin
