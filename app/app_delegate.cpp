/*
 * Sets up the application delegate that starts the script runtime and relays system events to it.
 * Initialising a namespace-scope constant registers the class under its name, so the application
 * main can build the delegate. didFinishLaunchingWithOptions builds a chain: the window owns the
 * controller, the controller owns the root view, and the root view owns the bridge. The delegate
 * keeps only the window. The remaining callbacks forward to the push-notification module, the link
 * router or the social SDK, and none of them keeps state.
 */
#include "app/app_delegate.h"

#include <utility>

#include "modules/linking/link_router.h"
#include "app/module_table.h"
#include "modules/push_notification/push_notification_module.h"
#include "frameworks/script_root_view.h"
#include "frameworks/social_sdk.h"
#include "base/trace.h"
#include "platform/system/main_bundle.h"

namespace quorin {
namespace {

// Registration is a side effect of initialising this constant. The factory builds a new delegate
// on each call.
const bool kAppDelegateRegistered = registerApplicationDelegateClass(
    "AppDelegate", []() -> std::unique_ptr<UIApplicationDelegate> { return std::make_unique<AppDelegate>(); });

}  // namespace

const char* AppDelegate::className() {
  (void)kAppDelegateRegistered;  // the registration lives in this file; naming the class keeps it linked
  return "AppDelegate";
}

AppDelegate::~AppDelegate() {
  // Teardown may happen after the application is gone, so the centre is reached only when a shared
  // instance still exists.
  if (UIApplication* application = UIApplication::sharedApplicationIfAny()) {
    application->notificationCenter().forgetDelegate(this);
  }
}

bool AppDelegate::didFinishLaunchingWithOptions(UIApplication& application,
                                                const boost::json::value& launchOptions) {
  // 1. In force before the SDK's launch hook runs.
  application.socialSdk().setAdvertiserTrackingEnabled(true);

  // 2. The bridge keeps its own copy of the options; it asks bundleLocation
  // while it is created and starts loading without waiting.
  Trace::record({{"op", "bridge.create"}, {"launchOptions", launchOptions}});
  ScriptBridge::Config config;
  // The delegate is passed without ownership and acts as the bridge's bundle-location provider.
  // The environment pointer refers into `application`, so the application must outlive the bridge.
  config.delegate = this;
  config.launchOptions = launchOptions;
  // The table's store factories capture the application's store states by reference, so those
  // states must outlive every module the bridge makes.
  config.modules = hostModuleTable(application.storeStates());
  config.environment = &application.environment();
  config.observer = application.scriptObserver();
  config.frameClock = application.frameClock();
  auto bridge = std::make_unique<ScriptBridge>(std::move(config));

  // 3.-4.
  auto rootView = std::make_unique<ScriptRootView>(std::move(bridge), std::string(kRootModuleName), nullptr,
                                                   application.mainScreen());
  rootView->setBackgroundColor(UIColor::systemBackgroundColor());

  // 5.-8.
  setWindow(std::make_unique<UIWindow>(application.mainScreen().bounds(), application.windowBackend()));
  auto controller = std::make_unique<UIViewController>();
  controller->setView(std::move(rootView));
  // From here the window owns the root view and, through it, the bridge. Resetting window_ tears
  // down the whole chain.
  window_->setRootViewController(std::move(controller));
  window_->makeKeyAndVisible();

  // 9. Before returning, so that a notification delivered right after the
  // launch reaches the delegate.
  UNUserNotificationCenter::currentNotificationCenter().setDelegate(this);

  // 10.-11. The hook's answer is not used.
  application.socialSdk().didFinishLaunchingWithOptions(application, launchOptions);
  return true;
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(UIApplication&, std::string_view deviceToken) {
  // The token's raw bytes pass through unchanged. The routing test expects the script to receive
  // bytes 0x0a 0xff as "0aff".
  PushNotificationModule::didRegisterForRemoteNotificationsWithDeviceToken(deviceToken);
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(UIApplication&, const SystemError& error) {
  PushNotificationModule::didFailToRegisterForRemoteNotificationsWithError(error);
}

void AppDelegate::didReceiveRemoteNotification(UIApplication&, boost::json::object payload,
                                               FetchCompletionHandler handler) {
  PushNotificationModule::didReceiveRemoteNotification(std::move(payload), std::move(handler));
}

bool AppDelegate::openURL(UIApplication& application, const std::string& url, const boost::json::object& options) {
  // When the SDK claims a URL, the link router never sees it, so the script gets no Linking event
  // for that URL.
  if (application.socialSdk().openURL(application, url, options)) return true;
  return LinkRouter::openURLWithOptions(url, options);
}

void AppDelegate::didReceiveNotificationResponse(UNUserNotificationCenter&, const UNNotificationResponse& response,
                                                 std::function<void()> completionHandler) {
  PushNotificationModule::didReceiveNotificationResponse(response);
  completionHandler();
}

void AppDelegate::willPresentNotification(UNUserNotificationCenter&, const UNNotification&,
                                          std::function<void(UNNotificationPresentationOptions)> completionHandler) {
  completionHandler(kForegroundPresentationOptions);
}

std::optional<std::string> AppDelegate::bundleLocation(ScriptBridge&) {
  // Both file removal and re-adding between calls change the answer.
  std::optional<std::string> url = UIApplication::sharedApplication().mainBundle().urlForResource("main", "jsbundle");
  // An absent URL is recorded as JSON null, so every record carries a url key.
  Trace::record({{"op", "bundleLocation"}, {"url", url ? boost::json::value(*url) : boost::json::value(nullptr)}});
  return url;
}

}  // namespace quorin
