#include "frameworks/user_notification_center.h"

#include <gtest/gtest.h>

#include "platform/system/desktop_notifier.h"
#include "testing/fake_desktop_notifier.h"
#include "testing/system_test_support.h"

namespace quorin {
namespace {

// Records what reaches it and answers through the completion handlers as it is told.
class RecordingDelegate final : public UNUserNotificationCenterDelegate {
 public:
  void didReceiveNotificationResponse(UNUserNotificationCenter&, const UNNotificationResponse& response,
                                      std::function<void()> completionHandler) override {
    responses.push_back(response.notification.requestIdentifier);
    lastResponse = response;
    for (int i = 0; i < completions; ++i) completionHandler();
  }
  void willPresentNotification(UNUserNotificationCenter&, const UNNotification& notification,
                               std::function<void(UNNotificationPresentationOptions)> completionHandler) override {
    presented.push_back(notification.requestIdentifier);
    completionHandler(answer);
  }

  int completions = 1;
  UNNotificationPresentationOptions answer = 0;
  std::vector<std::string> responses;
  std::vector<std::string> presented;
  UNNotificationResponse lastResponse;
};

// Without a delegate nothing is delivered; with one, each completion call is traced as the system sees it.
TEST(UserNotificationCenterTest, DeliversToDelegateAndTracesCompletions) {
  testing::TestApplication app;
  testing::TraceCapture trace;
  UNUserNotificationCenter& center = UNUserNotificationCenter::currentNotificationCenter();
  EXPECT_EQ(&center, &app.notificationCenter());
  UNUserNotificationCenterDelegate* none = center.delegate();
  EXPECT_EQ(none, nullptr);
  UNNotificationResponse response;
  response.notification.requestIdentifier = "r1";
  EXPECT_FALSE(center.deliverNotificationResponse(response));
  EXPECT_FALSE(center.presentNotificationInForeground(response.notification));
  EXPECT_TRUE(trace.records().empty());

  RecordingDelegate delegate;
  center.setDelegate(&delegate);
  delegate.completions = 2;
  EXPECT_TRUE(center.deliverNotificationResponse(response));
  delegate.answer = 5;
  EXPECT_TRUE(center.presentNotificationInForeground(response.notification));
  EXPECT_EQ(delegate.responses, std::vector<std::string>{"r1"});
  EXPECT_EQ(delegate.presented, std::vector<std::string>{"r1"});
  EXPECT_EQ(trace.records(), (std::vector<boost::json::object>{
                                 {{"op", "notificationCenter.delegate"}},
                                 {{"op", "responseCompletion"}},
                                 {{"op", "responseCompletion"}},
                                 {{"op", "presentationOptions"}, {"options", 5}}}));
}

// An answer with the alert (or the banner) shows the notification on the desktop; a click on it comes back as the
// delegate's response with the default action and the notification as presented, its completion traced; other
// answers show nothing.
TEST(UserNotificationCenterTest, ShowsPresentedNotificationsAndDeliversClicks) {
  testing::TestApplication app;
  testing::TraceCapture trace;
  testing::FakeDesktopNotifier desktop;
  UNUserNotificationCenter& center = app.notificationCenter();
  center.setDesktopNotifier(&desktop);
  RecordingDelegate delegate;
  center.setDelegate(&delegate);

  struct Case {
    const char* identifier;
    UNNotificationPresentationOptions answer;
    bool shown;
  };
  const Case cases[] = {
      {"alert", 7, true},
      {"banner", kUNNotificationPresentationOptionBanner, true},
      {"sound-and-badge", 3, false},
      {"list", kUNNotificationPresentationOptionList, false},
  };
  for (const Case& c : cases) {
    UNNotification notification;
    notification.requestIdentifier = c.identifier;
    notification.content.title = "T";
    notification.content.userInfo = {{"id", c.identifier}};
    delegate.answer = c.answer;
    EXPECT_TRUE(center.presentNotificationInForeground(notification));
    bool shown = !desktop.shown().empty() && desktop.shown().back().requestIdentifier == c.identifier;
    EXPECT_EQ(shown, c.shown) << c.identifier;
  }
  ASSERT_TRUE(desktop.click("alert"));
  EXPECT_FALSE(desktop.click("alert")) << "a notification is clicked once";
  EXPECT_EQ(delegate.responses, std::vector<std::string>{"alert"});
  EXPECT_EQ(delegate.lastResponse.actionIdentifier, kUNNotificationDefaultActionIdentifier);
  EXPECT_FALSE(delegate.lastResponse.isTextInputResponse());
  EXPECT_EQ(delegate.lastResponse.notification.content.userInfo, (boost::json::object{{"id", "alert"}}));
  EXPECT_EQ(trace.ops(), (std::vector<std::string>{"notificationCenter.delegate", "presentationOptions",
                                                    "notification.show", "presentationOptions", "notification.show",
                                                    "presentationOptions", "presentationOptions",
                                                    "notification.activated", "responseCompletion"}));

  // Once the notifier is taken away, nothing more is shown or delivered.
  center.setDesktopNotifier(nullptr);
  desktop.click("banner");  // still on screen, but the centre no longer hears it
  delegate.answer = 7;
  UNNotification late;
  late.requestIdentifier = "late";
  late.content.body = "b";
  center.presentNotificationInForeground(late);
  EXPECT_EQ(desktop.shown().size(), 2u);
  EXPECT_EQ(delegate.responses, std::vector<std::string>{"alert"});
}

// The fake desktop shows only what has text, traces as the real service does, and closes what it shows.
TEST(FakeDesktopNotifierTest, ShowsClicksAndCloses) {
  testing::TraceCapture trace;
  testing::FakeDesktopNotifier desktop;
  std::vector<std::string> closed;
  desktop.setHandlers({nullptr, [&](const std::string& id) { closed.push_back(id); }});
  UNNotification empty;
  empty.requestIdentifier = "empty";
  desktop.show(empty);
  UNNotification shown;
  shown.requestIdentifier = "n";
  shown.content.body = "b";
  desktop.show(shown);
  EXPECT_EQ(desktop.shown().size(), 1u);
  EXPECT_TRUE(desktop.close("n"));
  EXPECT_FALSE(desktop.close("n"));
  EXPECT_FALSE(desktop.click("n"));
  EXPECT_EQ(closed, std::vector<std::string>{"n"});
  EXPECT_EQ(trace.records(), (std::vector<boost::json::object>{
                                 {{"op", "notification.show"}, {"identifier", "n"}, {"title", ""}, {"body", "b"}}}));
}

}  // namespace
}  // namespace quorin
