#include "app/app_delegate.h"

#include <gtest/gtest.h>

#include "modules/linking/link_router.h"
#include "modules/push_notification/push_notification_module.h"
#include "base/run_loop.h"
#include "testing/main_loop.h"
#include "testing/module_test_host.h"
#include "platform/system/main_bundle.h"
#include "frameworks/script_root_view.h"
#include "base/file_url.h"
#include "shell/events_feeder.h"
#include "testing/system_test_support.h"

namespace quorin {
namespace {

using boost::json::object;
using boost::json::value;

// Holds what the delegate may hold and nothing more: its bases and `window`.
struct OnlyAWindow : UIResponder, UIApplicationDelegate, UNUserNotificationCenterDelegate, BundleLocationProvider {
  std::unique_ptr<UIWindow> window;
};
// The delegate stores nothing but its window (no bridge, root view or controller of its own).
static_assert(sizeof(AppDelegate) == sizeof(OnlyAWindow));

constexpr const char* kQuietBundle = "Host.registerComponent('Quorin', function () {});";

// Lets the runtime's posts to the main thread run, so that nothing of one test reaches the next.
void drainMainThread() { testing::runMainLoopUntilIdle(); }

std::vector<object> expectedLaunch(const value& launchOptions, const value& bundleURL, const std::string& color,
                                   int width, int height) {
  return {
      {{"op", "social.settings"}, {"advertiserTracking", true}},
      {{"op", "bridge.create"}, {"launchOptions", launchOptions}},
      {{"op", "bundleLocation"}, {"url", bundleURL}},
      {{"op", "rootView.create"}, {"moduleName", "Quorin"}, {"initialProperties", nullptr}},
      {{"op", "rootView.background"}, {"color", color}},
      {{"op", "window.create"}, {"frame", {0, 0, width, height}}},
      {{"op", "window.rootViewController"}},
      {{"op", "window.makeKeyAndVisible"}},
      {{"op", "notificationCenter.delegate"}},
      {{"op", "social.launch"}, {"launchOptions", launchOptions}},
  };
}

// The launch runs its steps in order with what each is given, and leaves the window chain owning the bridge.
TEST(AppDelegateLaunchTest, StepsInOrderAndFinalState) {
  struct Case {
    UIUserInterfaceStyle style;
    CGSize screen;
    value launchOptions;
    std::string color;
  };
  const Case cases[] = {
      {UIUserInterfaceStyle::Light, {390, 844}, nullptr, "#FFFFFF"},
      {UIUserInterfaceStyle::Dark, {320, 568}, object{{"UIApplicationLaunchOptionsURLKey", "myapp://launch"}},
       "#000000"},
      {UIUserInterfaceStyle::Light, {1024, 768},
       object{{"UIApplicationLaunchOptionsRemoteNotificationKey", object{{"aps", object{{"badge", 1}}}}}},
       "#FFFFFF"},
  };
  for (const Case& c : cases) {
    testing::TestApplication app(c.style, c.screen);
    app.writeBundleFile("main.jsbundle", kQuietBundle);
    testing::TraceCapture trace;
    auto delegate = std::make_unique<AppDelegate>();
    app.application().setDelegate(delegate.get());
    EXPECT_EQ(delegate->window(), nullptr);

    EXPECT_TRUE(delegate->didFinishLaunchingWithOptions(app.application(), c.launchOptions));

    value bundleURL(*fileUrlFromPath(app.application().mainBundle().bundlePath() + "/main.jsbundle"));
    EXPECT_EQ(trace.records(), expectedLaunch(c.launchOptions, bundleURL, c.color, static_cast<int>(c.screen.width),
                                              static_cast<int>(c.screen.height)));
    UIWindow* window = delegate->window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isHidden());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(window->frame(), (CGRect{0, 0, c.screen.width, c.screen.height}));
    auto* rootView = dynamic_cast<ScriptRootView*>(window->rootViewController()->view());
    ASSERT_NE(rootView, nullptr);
    EXPECT_EQ(rootView->moduleName(), "Quorin");
    EXPECT_EQ(rootView->backgroundColor(), UIColor::systemBackgroundColor());
    EXPECT_EQ(rootView->bridge().launchOptions(), c.launchOptions) << "the bridge keeps the options as received";
    EXPECT_EQ(scriptBridgeOfApplication(app.application()), &rootView->bridge());
    EXPECT_EQ(app.notificationCenter().delegate(), delegate.get());

    drainMainThread();
    app.application().setDelegate(nullptr);
    delegate.reset();
    EXPECT_EQ(app.application().keyWindow(), nullptr) << "the window went with the delegate";
    EXPECT_EQ(app.notificationCenter().delegate(), nullptr) << "the centre forgot the delegate that went";
    EXPECT_FALSE(app.notificationCenter().deliverNotificationResponse(UNNotificationResponse{}));
    drainMainThread();
  }
}

// Without the bundle resource the launch is unchanged: the window is shown, the centre delegate set, true returned.
TEST(AppDelegateLaunchTest, MissingBundleLaunchesAnyway) {
  std::optional<std::string> fatal;
  ScriptBridgeObserver observer;
  observer.fatalError = [&fatal](const std::string& message) { fatal = message; };
  testing::TestApplication app(UIUserInterfaceStyle::Light, {390, 844},
                               R"({"bundleIdentifier":"com.quorin.test"})", observer);
  testing::TraceCapture trace;
  auto delegate = std::make_unique<AppDelegate>();
  app.application().setDelegate(delegate.get());

  EXPECT_TRUE(delegate->didFinishLaunchingWithOptions(app.application(), nullptr));

  EXPECT_EQ(trace.records(), expectedLaunch(nullptr, nullptr, "#FFFFFF", 390, 844));
  ASSERT_NE(delegate->window(), nullptr);
  EXPECT_TRUE(delegate->window()->isKeyWindow());
  EXPECT_EQ(app.notificationCenter().delegate(), delegate.get());
  // The runtime reports the missing bundle through its own fatal path, after the launch.
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return fatal.has_value(); }));

  app.notificationCenter().setDelegate(nullptr);
  delegate.reset();
  drainMainThread();
}

// bundleLocation asks the main bundle afresh each time and answers only its file URL, traced each time.
TEST(AppDelegateLaunchTest, BundleLocationIsAskedAfresh) {
  testing::TestApplication app;
  app.writeBundleFile("main.jsbundle", kQuietBundle);
  auto delegate = std::make_unique<AppDelegate>();
  app.application().setDelegate(delegate.get());
  ASSERT_TRUE(delegate->didFinishLaunchingWithOptions(app.application(), nullptr));
  ScriptBridge& bridge = *scriptBridgeOfApplication(app.application());  // asks, but is not consulted
  testing::TraceCapture trace;

  std::optional<std::string> url = delegate->bundleLocation(bridge);
  ASSERT_TRUE(url);
  EXPECT_EQ(pathFromFileUrl(*url), app.application().mainBundle().bundlePath() + "/main.jsbundle");
  app.removeBundleFile("main.jsbundle");
  EXPECT_FALSE(delegate->bundleLocation(bridge));
  app.writeBundleFile("main.jsbundle", kQuietBundle);
  EXPECT_EQ(delegate->bundleLocation(bridge), url);

  EXPECT_EQ(trace.records(), (std::vector<object>{{{"op", "bundleLocation"}, {"url", *url}},
                                                  {{"op", "bundleLocation"}, {"url", nullptr}},
                                                  {{"op", "bundleLocation"}, {"url", *url}}}));
  drainMainThread();
  app.notificationCenter().setDelegate(nullptr);
  delegate.reset();
  drainMainThread();
}

// The routing, against the real push-notification and link modules, with no script runtime.
class AppDelegateRoutingTest : public ::testing::Test {
 protected:
  AppDelegateRoutingTest()
      : context_{app_.environment(), launchOptions_},
        push_(newPushNotificationModule(context_)),
        linking_(newLinkRouter(context_)) {
    host_.listen(*push_);
    host_.listen(*linking_);
    app_.application().setDelegate(&delegate_);
    app_.notificationCenter().setDelegate(&delegate_);
  }
  ~AppDelegateRoutingTest() override { app_.notificationCenter().setDelegate(nullptr); }

  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& event : host_.events()) names.push_back(event.module + "." + event.name);
    return names;
  }

  testing::TestApplication app_;  // SocialAppID "77"
  value launchOptions_ = nullptr;
  ModuleContext context_;
  std::unique_ptr<ScriptModule> push_;
  std::unique_ptr<ScriptModule> linking_;
  testing::ModuleTestHost host_;
  AppDelegate delegate_;
};

// The response reaches the module first; the completion handler is then called once, before the operation returns.
TEST_F(AppDelegateRoutingTest, ResponseCompletesOnceAfterTheModule) {
  UNNotificationResponse response;
  response.notification.requestIdentifier = "tapped";
  response.notification.remote = true;
  int completions = 0;
  std::vector<std::string> seenAtCompletion;
  delegate_.didReceiveNotificationResponse(app_.notificationCenter(), response, [&] {
    ++completions;
    seenAtCompletion = eventNames();
  });
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(seenAtCompletion, std::vector<std::string>{"PushNotifications.localNotificationReceived"});
  ASSERT_EQ(host_.events().size(), 1u);
  EXPECT_EQ(host_.events()[0].payload.at("userInfo").at("userInteraction"), 1);
}

// Every foreground notification, local or remote, is answered 7 at once and causes no event.
TEST_F(AppDelegateRoutingTest, ForegroundPresentationIsAlwaysSeven) {
  for (bool remote : {false, true}) {
    UNNotification notification;
    notification.requestIdentifier = "fg";
    notification.remote = remote;
    notification.content.categoryIdentifier = "any";
    std::vector<UNNotificationPresentationOptions> answers;
    delegate_.willPresentNotification(app_.notificationCenter(), notification,
                                      [&](UNNotificationPresentationOptions options) { answers.push_back(options); });
    EXPECT_EQ(answers, std::vector<UNNotificationPresentationOptions>{7});
  }
  EXPECT_TRUE(host_.events().empty());
}

// Token and error go to the push module unchanged; remote payloads are handed over with their handler, which the shell never calls.
TEST_F(AppDelegateRoutingTest, PushRelays) {
  delegate_.didRegisterForRemoteNotificationsWithDeviceToken(app_.application(), std::string("\x0a\xff", 2));
  SystemError error;
  error.domain = "NSCocoaErrorDomain";
  error.code = 3010;
  error.localizedDescription = "not available";
  delegate_.didFailToRegisterForRemoteNotificationsWithError(app_.application(), error);
  int handlerCalls = 0;
  for (int i = 0; i < 2; ++i) {
    delegate_.didReceiveRemoteNotification(app_.application(), object{{"k", "v"}},
                                           [&handlerCalls](UIBackgroundFetchResult) { ++handlerCalls; });
  }
  EXPECT_EQ(handlerCalls, 0) << "the module keeps the handlers for the script";
  std::vector<testing::ModuleTestHost::Event> events = host_.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].payload, (object{{"deviceToken", "0aff"}}));
  EXPECT_EQ(events[1].name, "remoteNotificationRegistrationError");
  EXPECT_EQ(events[1].payload.at("code"), 3010);
  EXPECT_EQ(events[2].name, "remoteNotificationReceived");
  EXPECT_NE(events[2].payload.at("notificationId"), events[3].payload.at("notificationId"));
}

// The social SDK's URLs (scheme "social" + its app id, any case) stop there; every other URL reaches
// the link module; the system always gets true.
TEST_F(AppDelegateRoutingTest, OpenURLAsksTheSocialSdkFirst) {
  EXPECT_TRUE(delegate_.openURL(app_.application(), "Social77://authorize", {}));
  EXPECT_TRUE(host_.events().empty());
  EXPECT_TRUE(delegate_.openURL(app_.application(), "myapp://item/1", {}));
  ASSERT_EQ(host_.events().size(), 1u);
  EXPECT_EQ(host_.events()[0].module, "Linking");
  EXPECT_EQ(host_.events()[0].payload, (object{{"url", "myapp://item/1"}}));
}

// The delegate class is made by its name.
TEST(AppDelegateClassTest, MadeByName) {
  std::unique_ptr<UIApplicationDelegate> made = makeApplicationDelegate(AppDelegate::className());
  EXPECT_NE(dynamic_cast<AppDelegate*>(made.get()), nullptr);
  EXPECT_EQ(makeApplicationDelegate("NoSuchDelegate"), nullptr);
}

}  // namespace
}  // namespace quorin
