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

bool UNUserNotificationCenter::deliverNotificationResponse(const UNNotificationResponse& response) {
  if (delegate_ == nullptr) return false;
  delegate_->didReceiveNotificationResponse(*this, response, [] { Trace::record({{"op", "responseCompletion"}}); });
  return true;
}

bool UNUserNotificationCenter::presentNotificationInForeground(const UNNotification& notification) {
  if (delegate_ == nullptr) return false;
  delegate_->willPresentNotification(*this, notification, [](UNNotificationPresentationOptions options) {
    Trace::record({{"op", "presentationOptions"}, {"options", options}});
  });
  return true;
}

}  // namespace quorin
