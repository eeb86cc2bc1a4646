/*
 * Exercises parseEventLine on whole lines. One test checks that each known type yields its event
 * with its members, one that blank lines yield neither event nor message, and a table-driven one
 * that each malformed line is refused with a message containing the expected text.
 */
#include "shell/event_line.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

// Each kind of line becomes its event with the members it carries.
TEST(EventLineTest, ParsesEveryType) {
  // "0aFF" decodes pairwise to the bytes 10 and 255, and upper-case hex digits are accepted. The
  // expected string is built with an explicit length of 2.
  EventLine registered = parseEventLine(R"({"type":"registered","deviceToken":"0aFF"})");
  ASSERT_TRUE(registered.event) << registered.errorMessage;
  EXPECT_EQ(std::get<system_event::Registered>(*registered.event).deviceToken, std::string("\x0a\xff", 2));

  // An empty token is accepted and gives an empty byte string, since there are no pairs to decode.
  EventLine emptyToken = parseEventLine(R"({"type":"registered","deviceToken":""})");
  ASSERT_TRUE(emptyToken.event);
  EXPECT_EQ(std::get<system_event::Registered>(*emptyToken.event).deviceToken, "");

  // Carries every member, including the optional message and userInfo, so each SystemError field
  // is checked.
  EventLine failed = parseEventLine(
      R"({"type":"registrationFailed","error":{"domain":"NSCocoaErrorDomain","code":3010,"message":"no push","userInfo":{"k":"v"}}})");
  ASSERT_TRUE(failed.event) << failed.errorMessage;
  const SystemError& error = std::get<system_event::RegistrationFailed>(*failed.event).error;
  EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
  EXPECT_EQ(error.code, 3010);
  EXPECT_EQ(error.localizedDescription, "no push");
  EXPECT_EQ(error.userInfo, (boost::json::object{{"k", "v"}}));

  EventLine remote = parseEventLine(R"({"type":"remoteNotification","payload":{"aps":{"badge":2}}})");
  ASSERT_TRUE(remote.event);
  EXPECT_EQ(std::get<system_event::RemoteNotification>(*remote.event).payload.at("aps").at("badge"), 2);

  // The response's members sit at the top level beside type. The notification's "identifier" is
  // read back as requestIdentifier.
  EventLine response = parseEventLine(
      R"({"type":"notificationResponse","notification":{"identifier":"n1","remote":true},"actionIdentifier":"reply","userText":"ok"})");
  ASSERT_TRUE(response.event) << response.errorMessage;
  const UNNotificationResponse& r = std::get<system_event::NotificationResponse>(*response.event).response;
  EXPECT_EQ(r.notification.requestIdentifier, "n1");
  EXPECT_TRUE(r.notification.remote);
  EXPECT_EQ(r.actionIdentifier, "reply");
  EXPECT_EQ(r.userText, "ok");

  EventLine present = parseEventLine(R"({"type":"willPresent","notification":{"identifier":"n2"}})");
  ASSERT_TRUE(present.event);
  EXPECT_EQ(std::get<system_event::WillPresent>(*present.event).notification.requestIdentifier, "n2");

  EventLine open = parseEventLine(R"({"type":"openURL","url":"myapp://x?y=1","options":{"source":"s"}})");
  ASSERT_TRUE(open.event);
  EXPECT_EQ(std::get<system_event::OpenURL>(*open.event).url, "myapp://x?y=1");
  EXPECT_EQ(std::get<system_event::OpenURL>(*open.event).options, (boost::json::object{{"source", "s"}}));

  // These types carry no members, so only the presence of an event is checked; the next line
  // confirms that quit maps to the Quit alternative.
  for (const char* simple : {R"({"type":"memoryWarning"})", R"({"type":"reload"})", R"({"type":"quit"})"}) {
    EXPECT_TRUE(parseEventLine(simple).event) << simple;
  }
  EXPECT_TRUE(std::holds_alternative<system_event::Quit>(*parseEventLine(R"({"type":"quit"})").event));
}

// A blank line is neither an event nor an error.
TEST(EventLineTest, SkipsBlankLines) {
  // The empty string counts as blank, as do lines of only spaces, tabs or CR.
  for (const char* blank : {"", "   ", "\t\r"}) {
    EventLine line = parseEventLine(blank);
    EXPECT_FALSE(line.event);
    EXPECT_TRUE(line.errorMessage.empty());
  }
}

// Each bad line is refused with the reason the user needs.
TEST(EventLineTest, RefusesBadLines) {
  struct Case {
    const char* line;
    const char* message;
  };
  // Messages are matched as substrings, so a case may give only a fragment, such as "identifier"
  // or "date", for reasons that come from the notification parsers. The UTF-8 case expects offset
  // 27 because the byte 0xff follows the 27 bytes of {"type":"openURL","url":"a:.
  const Case cases[] = {
      {"{not json", "not valid JSON"},
      {"[1]", "not a JSON object"},
      {R"({"deviceToken":"00"})", "type is missing"},
      {R"({"type":7})", "type is not a text"},
      {R"({"type":"shake"})", "unknown type \"shake\""},
      {R"({"type":"registered"})", "registered: deviceToken is missing"},
      {R"({"type":"registered","deviceToken":"abc"})", "registered: deviceToken is not hex text"},
      {R"({"type":"registered","deviceToken":"zz"})", "registered: deviceToken is not hex text"},
      {R"({"type":"registered","deviceToken":12})", "registered: deviceToken is not a text"},
      {R"({"type":"registrationFailed"})", "registrationFailed: error is missing"},
      {R"({"type":"registrationFailed","error":"x"})", "registrationFailed: error is not an object"},
      {R"({"type":"registrationFailed","error":{"code":1}})", "registrationFailed: error.domain is missing"},
      {R"({"type":"registrationFailed","error":{"domain":"d"}})", "registrationFailed: error.code is missing"},
      {R"({"type":"registrationFailed","error":{"domain":"d","code":1.5}})", "error.code is not an integer"},
      {R"({"type":"registrationFailed","error":{"domain":"d","code":1,"userInfo":[]}})",
       "error.userInfo is not an object"},
      {R"({"type":"remoteNotification"})", "remoteNotification: payload is missing"},
      {R"({"type":"remoteNotification","payload":[]})", "remoteNotification: payload is not an object"},
      {R"({"type":"notificationResponse"})", "notificationResponse: "},
      {R"({"type":"notificationResponse","notification":{"content":{}}})", "identifier"},
      {R"({"type":"willPresent"})", "willPresent: notification is missing"},
      {R"({"type":"willPresent","notification":{"identifier":"n","date":"today"}})", "date"},
      {R"({"type":"openURL"})", "openURL: url is missing"},
      {R"({"type":"openURL","url":""})", "openURL: url is empty"},
      {"{\"type\":\"openURL\",\"url\":\"a:\xff\"}", "not UTF-8 text (a bad byte at offset 27)"},
      {R"({"type":"openURL","url":5})", "openURL: url is not a text"},
      {R"({"type":"openURL","url":"a:b","options":1})", "openURL: options is not an object"},
  };
  // Each line must give no event; when the expected text is absent, the failure prints the line
  // and the message it actually gave.
  for (const Case& c : cases) {
    EventLine line = parseEventLine(c.line);
    EXPECT_FALSE(line.event) << c.line;
    EXPECT_NE(line.errorMessage.find(c.message), std::string::npos)
        << c.line << " gave \"" << line.errorMessage << "\"";
  }
}

}  // namespace
}  // namespace quorin
