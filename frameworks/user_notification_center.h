#pragma once

#include <functional>

#include "platform/system/user_notifications.h"

namespace quorin {

class DesktopNotifier;
class UNUserNotificationCenter;

// What the app tells the notification centre it wants to hear. Both
// operations are called on the main thread.
class UNUserNotificationCenterDelegate {
 public:
  virtual ~UNUserNotificationCenterDelegate() = default;

  // The user responded to `response`'s notification. The delegate must call
  // `completionHandler` (no arguments) once it has handled the response.
  virtual void didReceiveNotificationResponse(UNUserNotificationCenter& center,
                                              const UNNotificationResponse& response,
                                              std::function<void()> completionHandler) = 0;
  // `notification` arrived while the app is in the foreground. The delegate
  // answers how to present it through `completionHandler`.
  virtual void willPresentNotification(
      UNUserNotificationCenter& center, const UNNotification& notification,
      std::function<void(UNNotificationPresentationOptions)> completionHandler) = 0;
};

// The app's notification centre. Main-thread only.
class UNUserNotificationCenter {
 public:
  UNUserNotificationCenter() = default;
  UNUserNotificationCenter(const UNUserNotificationCenter&) = delete;
  UNUserNotificationCenter& operator=(const UNUserNotificationCenter&) = delete;

  // The shared application's centre.
  static UNUserNotificationCenter& currentNotificationCenter();

  // Not owned; it must stay alive while it is the delegate. Traces
  // {"op":"notificationCenter.delegate"}.
  void setDelegate(UNUserNotificationCenterDelegate* delegate);
  UNUserNotificationCenterDelegate* delegate() const { return delegate_; }
  // A delegate that goes away calls this: when it is still the delegate, the
  // centre has none from now on (no trace record; nothing was asked of it).
  void forgetDelegate(const UNUserNotificationCenterDelegate* delegate) {
    if (delegate_ == delegate) delegate_ = nullptr;
  }

  // ---- the system's side (the events feeder) ---------------------------------
  // Hands the user's response to the delegate. Each call of the completion
  // handler it is given traces {"op":"responseCompletion"} and then calls
  // `completed` (when given) on the same thread. Without a delegate nothing
  // happens; returns whether there was one.
  bool deliverNotificationResponse(const UNNotificationResponse& response,
                                   std::function<void()> completed = {});
  // Asks the delegate how to present `notification` in the foreground. Each
  // call of the completion handler traces
  // {"op":"presentationOptions","options":N}, shows the notification on the
  // desktop notifier (when there is one) if the answer includes the alert or
  // the banner, and then calls `presented` (when given) with the options on
  // the same thread. Without a delegate nothing is presented; returns whether
  // there was one.
  bool presentNotificationInForeground(const UNNotification& notification,
                                       std::function<void(UNNotificationPresentationOptions)> presented = {});
  // Where presented notifications are shown; null for none. Not owned; it
  // must stay alive while it is set. A click on a shown notification is
  // handed to the delegate as deliverNotificationResponse with the default
  // action identifier and the notification as presented.
  void setDesktopNotifier(DesktopNotifier* notifier);

 private:
  UNUserNotificationCenterDelegate* delegate_ = nullptr;
  DesktopNotifier* desktopNotifier_ = nullptr;
};

}  // namespace quorin
