#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "runtime/script_bridge.h"
#include "frameworks/application.h"
#include "frameworks/ui_kit.h"
#include "frameworks/user_notification_center.h"

namespace quorin {

// The one application delegate: it launches the script runtime into the
// app's only window and routes the system's events to the runtime's
// push-notification and link modules or to the social SDK. It adds no state
// of its own: its one field is `window`, which owns the root view controller,
// which owns the root view, which owns the bridge. It is the bridge's
// BundleLocationProvider (the bridge refers to it without owning it).
//
// Every operation runs on the main thread, to its end, and never waits for
// the script.
class AppDelegate final : public UIResponder,
                          public UIApplicationDelegate,
                          public UNUserNotificationCenterDelegate,
                          public BundleLocationProvider {
 public:
  // The class name under which UIApplicationMain makes the delegate.
  static const char* className();

  AppDelegate() = default;
  // Leaves the notification centre without a delegate when it is still this one.
  ~AppDelegate() override;

  UIWindow* window() const { return window_.get(); }
  void setWindow(std::unique_ptr<UIWindow> window) { window_ = std::move(window); }

  // ---- UIApplicationDelegate ------------------------------------------------
  // The launch: social SDK settings, bridge, root view "Quorin", background,
  // window, controller, key and visible, notification-centre delegate, social
  // SDK launch hook; always true, whatever the SDK says and whether or not
  // the bundle exists.
  bool didFinishLaunchingWithOptions(UIApplication& application,
                                     const boost::json::value& launchOptions) override;
  void didRegisterForRemoteNotificationsWithDeviceToken(UIApplication& application,
                                                        std::string_view deviceToken) override;
  void didFailToRegisterForRemoteNotificationsWithError(UIApplication& application,
                                                        const SystemError& error) override;
  // The push-notification module takes over `handler`; the shell never calls it.
  void didReceiveRemoteNotification(UIApplication& application, boost::json::object payload,
                                    FetchCompletionHandler handler) override;
  // The social SDK first; the link router only when the SDK declines. True
  // for every URL.
  bool openURL(UIApplication& application, const std::string& url,
               const boost::json::object& options) override;

  // ---- UNUserNotificationCenterDelegate ---------------------------------------
  // Relays the response, then calls `completionHandler` once, before returning.
  void didReceiveNotificationResponse(UNUserNotificationCenter& center, const UNNotificationResponse& response,
                                      std::function<void()> completionHandler) override;
  // Answers badge, sound and alert (7) at once, for every notification;
  // nothing reaches the script.
  void willPresentNotification(UNUserNotificationCenter& center, const UNNotification& notification,
                               std::function<void(UNNotificationPresentationOptions)> completionHandler) override;

  // ---- BundleLocationProvider -------------------------------------------------
  // The main bundle's file URL of "main"."jsbundle", asked afresh each time
  // (no other place is tried), or nothing. Traces
  // {"op":"bundleLocation","url":…}.
  std::optional<std::string> bundleLocation(ScriptBridge& bridge) override;

 private:
  std::unique_ptr<UIWindow> window_;
};

// The module name of the script's root component.
inline constexpr std::string_view kRootModuleName = "Quorin";
// What the foreground presentation always answers: badge | sound | alert.
inline constexpr UNNotificationPresentationOptions kForegroundPresentationOptions =
    kUNNotificationPresentationOptionBadge | kUNNotificationPresentationOptionSound |
    kUNNotificationPresentationOptionAlert;

}  // namespace quorin
