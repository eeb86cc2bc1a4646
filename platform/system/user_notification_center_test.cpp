/*
 * Checks the notification center reached through the shared application. With no delegate, both
 * deliveries are refused and nothing is traced. With a recording delegate, each response and
 * presentation reaches it, and its completion calls are traced in order after the delegate-setting
 * record.
 */
#include "platform/system/user_notification_center.h"

#include <gtest/gtest.h>

#include "testing/ui_test_support.h"

namespace quorin {
namespace {

// Records what reaches it and answers through the completion handlers as it is told.
class RecordingDelegate final : public UNUserNotificationCenterDelegate {
 public:
  void didReceiveNotificationResponse(UNUserNotificationCenter&, const UNNotificationResponse& response,
                                      std::function<void()> completionHandler) override {
    responses.push_back(response.notification.requestIdentifier);
    // Calls the handler `completions` times, so the test can make the center see a handler called
    // more than once.
    for (int i = 0; i < completions; ++i) completionHandler();
  }
  void willPresentNotification(UNUserNotificationCenter&, const UNNotification& notification,
                               std::function<void(UNNotificationPresentationOptions)> completionHandler) override {
    presented.push_back(notification.requestIdentifier);
    // Answers with `answer`, which the center traces under "options".
    completionHandler(answer);
  }

  int completions = 1;
  UNNotificationPresentationOptions answer = 0;
  std::vector<std::string> responses;
  std::vector<std::string> presented;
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
  // Two completion calls must yield two responseCompletion records, which shows that each call is
  // traced, not just the first.
  delegate.completions = 2;
  EXPECT_TRUE(center.deliverNotificationResponse(response));
  // 5 is Badge|Alert (1|4); the trace records the number as given.
  delegate.answer = 5;
  EXPECT_TRUE(center.presentNotificationInForeground(response.notification));
  EXPECT_EQ(delegate.responses, std::vector<std::string>{"r1"});
  EXPECT_EQ(delegate.presented, std::vector<std::string>{"r1"});
  // setDelegate traces too, so its record comes first; the remaining records follow the order of
  // the calls.
  EXPECT_EQ(trace.records(), (std::vector<boost::json::object>{
                                 {{"op", "notificationCenter.delegate"}},
                                 {{"op", "responseCompletion"}},
                                 {{"op", "responseCompletion"}},
                                 {{"op", "presentationOptions"}, {"options", 5}}}));
}

}  // namespace
}  // namespace quorin
