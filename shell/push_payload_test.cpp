#include "shell/push_payload.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/json/parse.hpp>

#include "shell/event_line.h"

namespace quorin {
namespace {

// A payload of exactly `bytes` bytes with an empty aps.
std::string payloadOfSize(size_t bytes) {
  const std::string prefix = R"({"aps":{},"p":")";
  return prefix + std::string(bytes - prefix.size() - 2, 'x') + R"("})";
}

// Payloads the push service refuses, each with the reason named.
TEST(PushPayloadTest, RefusesWhatThePushServiceRefuses) {
  struct Case {
    std::string payload;
    std::string reason;
  } cases[] = {
      {R"({"alert":"hi"})", "no aps member"},
      {R"({"aps":"hi"})", "aps is not an object"},
      {R"({"aps":null})", "aps is not an object"},
      {R"([{"aps":{}}])", "not a JSON object"},
      {R"({"aps":{})", "not valid JSON"},
      {"", "not valid JSON"},
      {"{\"aps\":{},\"x\":\"\xff\"}", "not UTF-8"},
      {payloadOfSize(kMaxPushPayloadBytes + 1), "4097 bytes, more than 4096"},
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string>> lines = pushEventLines(c.payload);
    ASSERT_FALSE(lines.ok()) << c.payload;
    EXPECT_NE(lines.error().localizedDescription.find(c.reason), std::string::npos)
        << c.payload.substr(0, 40) << ": " << lines.error().localizedDescription;
  }
}

// The size limit counts the payload's own bytes: 4096 passes, with white
// space around it too.
TEST(PushPayloadTest, SizeLimitLeavesOutSurroundingWhiteSpace) {
  EXPECT_TRUE(pushEventLines(payloadOfSize(kMaxPushPayloadBytes)).ok());
  EXPECT_TRUE(pushEventLines("\n  " + payloadOfSize(kMaxPushPayloadBytes) + " \r\n\t").ok());
  EXPECT_FALSE(pushEventLines(" " + payloadOfSize(kMaxPushPayloadBytes + 1) + " ").ok());
}

// Without an alert, one remoteNotification line carrying the payload as it is.
TEST(PushPayloadTest, SilentPushIsOneRemoteNotification) {
  const std::string payload = R"({"aps":{"content-available":1},"k":[1,"é"]})";
  Result<std::vector<std::string>> lines = pushEventLines(payload);
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines.value().size(), 1u);
  EventLine parsed = parseEventLine(lines.value()[0]);
  ASSERT_TRUE(parsed.event) << parsed.errorMessage;
  const auto* remote = std::get_if<system_event::RemoteNotification>(&*parsed.event);
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(boost::json::value(remote->payload), boost::json::parse(payload));
}

// With an alert: first the presented remote notification made from aps, then
// the delivery; both lines are events the one parser accepts.
TEST(PushPayloadTest, AlertIsPresentedThenDelivered) {
  struct Case {
    std::string payload;
    std::optional<std::string> title, subtitle, body;
  } cases[] = {
      {R"({"aps":{"alert":"Hello","badge":3,"sound":"default","category":"c","thread-id":"t"},"id":7})",
       std::nullopt, std::nullopt, "Hello"},
      {R"({"aps":{"alert":{"title":"T","subtitle":"S","body":"B"},"badge":3,"sound":"default","category":"c",)"
       R"("thread-id":"t"},"id":7})",
       "T", "S", "B"},
  };
  std::string firstIdentifier;
  for (const Case& c : cases) {
    Result<std::vector<std::string>> lines = pushEventLines(c.payload);
    ASSERT_TRUE(lines.ok()) << lines.error().localizedDescription;
    ASSERT_EQ(lines.value().size(), 2u);
    EventLine presented = parseEventLine(lines.value()[0]);
    ASSERT_TRUE(presented.event) << presented.errorMessage;
    const auto* present = std::get_if<system_event::WillPresent>(&*presented.event);
    ASSERT_NE(present, nullptr);
    const UNNotification& notification = present->notification;
    EXPECT_TRUE(notification.remote);
    EXPECT_FALSE(notification.requestIdentifier.empty());
    EXPECT_NE(notification.requestIdentifier, firstIdentifier);  // a new one each time
    firstIdentifier = notification.requestIdentifier;
    EXPECT_EQ(notification.content.title, c.title);
    EXPECT_EQ(notification.content.subtitle, c.subtitle);
    EXPECT_EQ(notification.content.body, c.body);
    EXPECT_EQ(notification.content.badge, 3);
    EXPECT_EQ(notification.content.sound, "default");
    EXPECT_EQ(notification.content.categoryIdentifier, "c");
    EXPECT_EQ(notification.content.threadIdentifier, "t");
    EXPECT_EQ(boost::json::value(notification.content.userInfo), boost::json::parse(c.payload));
    EventLine delivered = parseEventLine(lines.value()[1]);
    ASSERT_TRUE(delivered.event) << delivered.errorMessage;
    EXPECT_TRUE(std::holds_alternative<system_event::RemoteNotification>(*delivered.event));
  }
}

}  // namespace
}  // namespace quorin
