#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "runtime/host_environment.h"
#include "runtime/script_bridge.h"
#include "base/system_error.h"
#include "platform/system/background_fetch.h"

namespace quorin {

class NotificationHub;
class SocialSdk;
class StoreVariantStates;
class UIApplication;
class UIScreen;
class UIWindow;
class UNUserNotificationCenter;
class WindowBackend;

// What the system tells the application object. Every operation is called on
// the main thread and runs there to its end.
class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;

  // The launch, called once. `launchOptions` is null or an object with the
  // launch option keys. Returns whether the app can handle the launch.
  virtual bool didFinishLaunchingWithOptions(UIApplication& application,
                                             const boost::json::value& launchOptions) = 0;
  // Registration with the push service succeeded; `deviceToken` is the
  // token's bytes.
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(UIApplication& application,
                                                                std::string_view deviceToken) = 0;
  virtual void didFailToRegisterForRemoteNotificationsWithError(UIApplication& application,
                                                                const SystemError& error) = 0;
  // A remote notification was delivered; whoever ends up holding `handler`
  // calls it once.
  virtual void didReceiveRemoteNotification(UIApplication& application, boost::json::object payload,
                                            FetchCompletionHandler handler) = 0;
  // An incoming URL; returns whether it was handled.
  virtual bool openURL(UIApplication& application, const std::string& url,
                       const boost::json::object& options) = 0;
};

// The application object. One is alive while the app runs: it is the shared
// application for its lifetime and holds what the phone keeps process-wide
// (main screen, notification centre, social SDK, the host's services).
// Main-thread only.
class UIApplication {
 public:
  struct Services {
    // None owned; each outlives the application.
    const HostEnvironment* environment = nullptr;
    UIScreen* mainScreen = nullptr;
    UNUserNotificationCenter* notificationCenter = nullptr;
    SocialSdk* socialSdk = nullptr;
    // The process's in-process notifications (the memory warning).
    NotificationHub* notificationHub = nullptr;
    // The store's variant states of the process, shared by the store modules
    // of every runtime generation.
    StoreVariantStates* storeStates = nullptr;
    // What shows the app's windows; null: nothing is drawn (headless).
    WindowBackend* windowBackend = nullptr;
    // What drives the script's animation frames: the window's frame clock
    // when it draws; null: the runtime's own 60 Hz clock (headless).
    FrameClock* frameClock = nullptr;
    // What the system side wants to hear from the script runtime the app
    // creates (the root component's start, a fatal error).
    ScriptBridgeObserver scriptObserver;
  };

  // Becomes the shared application (there must be none yet).
  explicit UIApplication(Services services);
  ~UIApplication();
  UIApplication(const UIApplication&) = delete;
  UIApplication& operator=(const UIApplication&) = delete;

  // The application alive now; there must be one.
  static UIApplication& sharedApplication();
  // The application alive now, or null.
  static UIApplication* sharedApplicationIfAny();

  // Not owned.
  UIApplicationDelegate* delegate() const { return delegate_; }
  void setDelegate(UIApplicationDelegate* delegate) { delegate_ = delegate; }

  const HostEnvironment& environment() const { return *services_.environment; }
  const MainBundle& mainBundle() const { return services_.environment->mainBundle; }
  UIScreen& mainScreen() const { return *services_.mainScreen; }
  UNUserNotificationCenter& notificationCenter() const { return *services_.notificationCenter; }
  SocialSdk& socialSdk() const { return *services_.socialSdk; }
  NotificationHub& notificationHub() const { return *services_.notificationHub; }
  StoreVariantStates& storeStates() const { return *services_.storeStates; }
  const ScriptBridgeObserver& scriptObserver() const { return services_.scriptObserver; }
  // The backend the app's windows are made with: the one given, else a
  // headless one.
  WindowBackend& windowBackend() const;
  FrameClock* frameClock() const { return services_.frameClock; }

  // The window made key last (UIWindow::makeKeyAndVisible), or null; a window
  // stops being it when it is destroyed.
  UIWindow* keyWindow() const { return keyWindow_; }

 private:
  friend class UIWindow;
  void setKeyWindow(UIWindow* window) { keyWindow_ = window; }

  const Services services_;
  std::unique_ptr<WindowBackend> headlessBackend_;  // when none is given
  UIApplicationDelegate* delegate_ = nullptr;
  UIWindow* keyWindow_ = nullptr;
};

// The application-delegate classes, by name, so that UIApplicationMain can
// make the one it is told. Registration happens during static
// initialisation; lookups may come from any thread afterwards.
using ApplicationDelegateFactory = std::unique_ptr<UIApplicationDelegate> (*)();
bool registerApplicationDelegateClass(std::string_view className, ApplicationDelegateFactory factory);
// A new delegate of the class `className`, or null when none is registered.
std::unique_ptr<UIApplicationDelegate> makeApplicationDelegate(std::string_view className);

// The process's application main: reads the command line, sets up logging,
// the container, the trace and the host's services, makes the one delegate of
// the class `delegateClassName`, launches it on the main thread, then runs
// the main run loop, delivering the system's events, until the app is told to
// stop. Returns the exit status: 0 after a normal stop, 1 after the script
// runtime's fatal error, 2 for bad arguments or a bad app folder.
// `principalClassName` must be null (only the default application class
// exists). Main thread; called once.
int UIApplicationMain(int argc, char** argv, const char* principalClassName, const char* delegateClassName);

}  // namespace quorin
