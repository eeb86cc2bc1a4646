/*
 * Tests the JSON readers for notifications and responses. The cases cover a full object filling
 * every field; absent, null and unknown members leaving the defaults; the edges of the badge and
 * date checks; the exact message for each kind of bad member; and the numeric values of the
 * presentation bits. Error cases compare the whole description, so any change to a message's
 * wording or member path shows up here.
 */
#include "platform/system/user_notifications.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace quorin {
namespace {

// Every member of a full notification object lands in its field.
TEST(NotificationFromJson, ReadsEveryMember) {
  // Each member has a distinct value, so a member read into the wrong field would fail. The date
  // has a fractional part, 0.25 seconds, which must survive as a double.
  Result<UNNotification> parsed = notificationFromJson(boost::json::parse(R"({
    "identifier": "req-1", "date": 1700000000.25, "remote": true,
    "content": {"title": "T", "subtitle": "S", "body": "B", "badge": 4, "sound": "default",
                "categoryIdentifier": "cat", "threadIdentifier": "th",
                "userInfo": {"k": [1, {"n": null}]}}})"));
  ASSERT_TRUE(parsed.ok()) << parsed.error().localizedDescription;
  const UNNotification& n = parsed.value();
  EXPECT_EQ(n.requestIdentifier, "req-1");
  EXPECT_EQ(n.date, 1700000000.25);
  EXPECT_TRUE(n.remote);
  EXPECT_EQ(n.content.title, "T");
  EXPECT_EQ(n.content.subtitle, "S");
  EXPECT_EQ(n.content.body, "B");
  EXPECT_EQ(n.content.badge, 4);
  EXPECT_EQ(n.content.sound, "default");
  EXPECT_EQ(n.content.categoryIdentifier, "cat");
  EXPECT_EQ(n.content.threadIdentifier, "th");
  // The payload is compared as a JSON value, including the nested null, which userInfo keeps as it
  // is.
  EXPECT_EQ(boost::json::value(n.content.userInfo), boost::json::parse(R"({"k": [1, {"n": null}]})"));
}

// Absent members, null members and members of no meaning all leave the
// defaults: no date, not remote, no texts, no badge, empty userInfo.
TEST(NotificationFromJson, OptionalMembersDefault) {
  // Four shapes that must read alike: only the identifier; top-level members set to null; content
  // members set to null; and unknown members at both levels.
  for (const char* text : {
           R"({"identifier": "x"})",
           R"({"identifier": "x", "date": null, "remote": null, "content": null})",
           R"({"identifier": "x", "content": {"title": null, "badge": null, "userInfo": null}})",
           R"({"identifier": "x", "extra": 1, "content": {"other": "y"}})",
       }) {
    SCOPED_TRACE(text);
    Result<UNNotification> parsed = notificationFromJson(boost::json::parse(text));
    ASSERT_TRUE(parsed.ok()) << parsed.error().localizedDescription;
    const UNNotification& n = parsed.value();
    EXPECT_EQ(n.requestIdentifier, "x");
    EXPECT_FALSE(n.date.has_value());
    EXPECT_FALSE(n.remote);
    EXPECT_FALSE(n.content.title.has_value());
    EXPECT_FALSE(n.content.badge.has_value());
    EXPECT_FALSE(n.content.categoryIdentifier.has_value());
    // A null userInfo reads as absent, leaving the default empty object.
    EXPECT_TRUE(n.content.userInfo.empty());
  }
}

// A badge written as an integral floating-point number is the integer; a
// date at either end of the accepted range is taken.
TEST(NotificationFromJson, AcceptsIntegralBadgeAndRangeEnds) {
  Result<UNNotification> badge =
      notificationFromJson(boost::json::parse(R"({"identifier": "x", "content": {"badge": 3.0}})"));
  ASSERT_TRUE(badge.ok());
  EXPECT_EQ(badge.value().content.badge, 3);
  // Both bounds are inclusive. The value -0.5, half a second before 1970, checks that negative and
  // fractional dates are accepted.
  for (double date : {kEarliestNotificationDate, kLatestNotificationDate, -0.5}) {
    // The object is built directly rather than parsed, so each date reaches the reader as exactly
    // the double written here.
    Result<UNNotification> parsed =
        notificationFromJson(boost::json::object{{"identifier", "x"}, {"date", date}});
    ASSERT_TRUE(parsed.ok()) << date;
    EXPECT_EQ(parsed.value().date, date);
  }
}

// Bad input is an error in the JSON reader's domain naming the member.
TEST(NotificationFromJson, RejectsBadInputWithClearMessage) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Each case breaks one rule, and the path shows where: a bare "notification" for the object
  // itself, a dotted path for nested members. -62135596801 is one second before the earliest date,
  // and 1e19 exceeds the int64 range even though it is integral.
  const Case cases[] = {
      {R"([])", "notification: expected an object"},
      {R"("req")", "notification: expected an object"},
      {R"({})", "notification.identifier: missing"},
      {R"({"identifier": null})", "notification.identifier: missing"},
      {R"({"identifier": 5})", "notification.identifier: expected text"},
      {R"({"identifier": "x", "date": "2024"})", "notification.date: expected a number (seconds since 1970)"},
      {R"({"identifier": "x", "date": 1e300})", "notification.date: out of range (years 0001 to 9999)"},
      {R"({"identifier": "x", "date": -62135596801})", "notification.date: out of range (years 0001 to 9999)"},
      {R"({"identifier": "x", "remote": "yes"})", "notification.remote: expected a boolean"},
      {R"({"identifier": "x", "content": []})", "notification.content: expected an object"},
      {R"({"identifier": "x", "content": {"title": 1}})", "notification.content.title: expected text"},
      {R"({"identifier": "x", "content": {"threadIdentifier": {}}})",
       "notification.content.threadIdentifier: expected text"},
      {R"({"identifier": "x", "content": {"badge": 1.5}})", "notification.content.badge: expected an integer"},
      {R"({"identifier": "x", "content": {"badge": "3"}})", "notification.content.badge: expected an integer"},
      {R"({"identifier": "x", "content": {"badge": 1e19}})", "notification.content.badge: expected an integer"},
      {R"({"identifier": "x", "content": {"userInfo": [1]}})", "notification.content.userInfo: expected an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Result<UNNotification> parsed = notificationFromJson(boost::json::parse(c.json));
    ASSERT_FALSE(parsed.ok());
    // Domain and code are the same for every case; only the description tells the cases apart.
    EXPECT_EQ(parsed.error().localizedDescription, c.message);
    EXPECT_EQ(parsed.error().domain, kCocoaErrorDomain);
    EXPECT_EQ(parsed.error().code, kCocoaPropertyListReadCorruptError);
  }
}

// A response line: the tap action by default and no text; a text-input
// action carries its text (empty text is still text).
TEST(NotificationResponseFromJson, ReadsActionAndText) {
  struct Case {
    const char* json;
    const char* actionIdentifier;
    std::optional<std::string> userText;
  };
  // Without actionIdentifier, the default tap identifier is used. A userText of "" still counts as
  // text, so isTextInputResponse is true for it.
  const Case cases[] = {
      {R"({"notification": {"identifier": "n"}})", "com.apple.UNNotificationDefaultActionIdentifier", std::nullopt},
      {R"({"notification": {"identifier": "n"}, "actionIdentifier": "archive"})", "archive", std::nullopt},
      {R"({"notification": {"identifier": "n"}, "actionIdentifier": "reply", "userText": "hi"})", "reply", "hi"},
      {R"({"notification": {"identifier": "n"}, "actionIdentifier": "reply", "userText": ""})", "reply", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Every case is a JSON object, since notificationResponseFromJson takes the line as an object.
    Result<UNNotificationResponse> parsed = notificationResponseFromJson(boost::json::parse(c.json).as_object());
    ASSERT_TRUE(parsed.ok()) << parsed.error().localizedDescription;
    EXPECT_EQ(parsed.value().notification.requestIdentifier, "n");
    EXPECT_EQ(parsed.value().actionIdentifier, c.actionIdentifier);
    EXPECT_EQ(parsed.value().userText, c.userText);
    EXPECT_EQ(parsed.value().isTextInputResponse(), c.userText.has_value());
  }
}

// Bad response lines name the member at fault.
TEST(NotificationResponseFromJson, RejectsBadLines) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Top-level members of the line have bare paths, such as "actionIdentifier", while errors inside
  // the notification keep the "notification." prefix. The extra "type" member is ignored, so the
  // first case fails only because the notification is missing.
  const Case cases[] = {
      {R"({"type": "notificationResponse"})", "notification: missing"},
      {R"({"notification": 1})", "notification: expected an object"},
      {R"({"notification": {"identifier": "n", "content": {"body": 2}}})", "notification.content.body: expected text"},
      {R"({"notification": {"identifier": "n"}, "actionIdentifier": 3})", "actionIdentifier: expected text"},
      {R"({"notification": {"identifier": "n"}, "userText": false})", "userText: expected text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Result<UNNotificationResponse> parsed = notificationResponseFromJson(boost::json::parse(c.json).as_object());
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().localizedDescription, c.message);
  }
}

// The presentation bits have the values the system gives them.
TEST(PresentationOptions, BitValues) {
  // Badge 1, Sound 2 and Alert 4 OR together to 7, which shows they occupy three distinct low
  // bits.
  EXPECT_EQ(kUNNotificationPresentationOptionBadge | kUNNotificationPresentationOptionSound |
                kUNNotificationPresentationOptionAlert,
            7u);
  EXPECT_EQ(kUNNotificationPresentationOptionBanner, 8u);
  EXPECT_EQ(kUNNotificationPresentationOptionList, 16u);
}

}  // namespace
}  // namespace quorin
