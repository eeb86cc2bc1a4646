/*
 * Routes notification events from the system side to the app's delegate, and wraps each completion
 * handler it passes on so that every call is traced before the caller's own callback runs.
 * Foreground presentation also shows alert or banner answers on the desktop notifier.
 * setDesktopNotifier installs an activation handler that turns a click into a default-action
 * response through deliverNotificationResponse. The delegate and the notifier are unowned
 * pointers, and without a delegate both event paths do nothing and return false.
 */
#include "frameworks/user_notification_center.h"

#include <boost/json/object.hpp>

#include "frameworks/application.h"
#include "platform/system/desktop_notifier.h"
#include "base/trace.h"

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
  // The wrapper owns `completed`, so the delegate may call it zero, one or many times, now or
  // later, and each call traces.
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
      *this, notification,
      [this, notification, presented = std::move(presented)](UNNotificationPresentationOptions options) {
        Trace::record({{"op", "presentationOptions"}, {"options", options}});
        constexpr UNNotificationPresentationOptions kShown =
            kUNNotificationPresentationOptionAlert | kUNNotificationPresentationOptionBanner;
        // desktopNotifier_ is read when the answer comes, so a notifier cleared before then shows
        // nothing; an answer of 3 (no alert or banner bit) shows nothing either.
        if ((options & kShown) != 0 && desktopNotifier_ != nullptr) desktopNotifier_->show(notification);
        if (presented) presented(options);
      });
  return true;
}

void UNUserNotificationCenter::setDesktopNotifier(DesktopNotifier* notifier) {
  // The old notifier's handlers are cleared so its clicks stop reaching this centre.
  if (desktopNotifier_ != nullptr) desktopNotifier_->setHandlers({});
  desktopNotifier_ = notifier;
  if (notifier == nullptr) return;
  DesktopNotifier::Handlers handlers;
  handlers.activated = [this](const UNNotification& shown) {
    UNNotificationResponse response;
    response.notification = shown;
    response.actionIdentifier = std::string(kUNNotificationDefaultActionIdentifier);
    // No completion callback is given, and a click with no delegate is dropped.
    deliverNotificationResponse(response);
  };
  notifier->setHandlers(std::move(handlers));
}

}  // namespace quorin
