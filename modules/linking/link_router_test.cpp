/*
 * Drives LinkRouter through ModuleTestHost, which makes a router listen and records the events it
 * sends. The tests call the static relay the way the system would. The tests check that URL text
 * passes through unchanged, that nothing is sent without a listener or without a live router while
 * true is still answered, the order of precedence for the launch URL, and that an unknown
 * operation is rejected.
 */
#include "modules/linking/link_router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

#include "testing/module_test_host.h"

namespace quorin {
namespace {

using ::testing::IsEmpty;
using testing::ModuleTestHost;

// Both type strings default to the browsing-web type, so a case can break either one alone;
// passing null as `url` gives a webpageURL that is not text.
boost::json::object webActivity(boost::json::value url, std::string_view type = "NSUserActivityTypeBrowsingWeb",
                                std::string_view innerType = "NSUserActivityTypeBrowsingWeb") {
  return {{"UIApplicationLaunchOptionsUserActivityTypeKey", type},
          {"UIApplicationLaunchOptionsUserActivityKey", {{"activityType", innerType}, {"webpageURL", url}}}};
}

// Every URL is published as "url" with its text unchanged, and answered true.
TEST(LinkRouterTest, PublishesEveryUrlAndAnswersTrue) {
  LinkRouter router(nullptr);
  ModuleTestHost host;
  host.listen(router);
  // Includes a query, a fragment, a percent escape and an empty string, to show that the URL text
  // is published without any change.
  const std::string urls[] = {"quorin://item/42?x=1#frag", "https://example.com/a%20b", "mailto:a@b.c", ""};
  for (const std::string& url : urls) {
    // The source-application option is passed only to show that the options do not change the
    // outcome.
    EXPECT_TRUE(LinkRouter::openURLWithOptions(url, {{"UIApplicationOpenURLOptionsSourceApplicationKey", "x"}}));
  }
  std::vector<ModuleTestHost::Event> events = host.events();
  // One event per URL, in the order of the calls, so the index pairs each event with its URL.
  ASSERT_EQ(events.size(), std::size(urls));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].module, "Linking");
    EXPECT_EQ(events[i].name, "url");
    EXPECT_EQ(events[i].payload, (boost::json::object{{"url", urls[i]}}));
  }
}

// Nobody listening: nothing published, still true.
TEST(LinkRouterTest, NoEventWhileNobodyListens) {
  LinkRouter router(nullptr);
  ModuleTestHost host;
  // Listening with 0 leaves nobody listening, so the relay still reaches the live router but no
  // event goes out.
  host.listen(router, 0);
  EXPECT_TRUE(LinkRouter::openURLWithOptions("quorin://x", {}));
  EXPECT_THAT(host.events(), IsEmpty());
}

// No live router (invalidated, or an older one replaced): nothing published,
// and the system is still answered true.
TEST(LinkRouterTest, NoLiveInstanceStillAnswersTrue) {
  ModuleTestHost oldHost, newHost;
  auto older = std::make_unique<LinkRouter>(nullptr);
  oldHost.listen(*older);
  // Built last, so the newer router is the live one; invalidating and destroying the older router
  // afterwards must not unseat it.
  auto newer = std::make_unique<LinkRouter>(nullptr);
  newHost.listen(*newer);
  older->invalidate();
  older.reset();
  EXPECT_TRUE(LinkRouter::openURLWithOptions("quorin://one", {}));
  EXPECT_THAT(oldHost.events(), IsEmpty());
  // Exactly the one URL sent after the older router went away reached the newer router.
  EXPECT_EQ(newHost.events().size(), 1u);

  newer->invalidate();
  // After invalidate there is no live router at all: the count stays at 1, yet the answer is still
  // true.
  EXPECT_TRUE(LinkRouter::openURLWithOptions("quorin://two", {}));
  EXPECT_EQ(newHost.events().size(), 1u);
}

// getInitialURL: the launch URL, else a web-browsing activity's page URL, else null.
TEST(LinkRouterTest, InitialUrlPrecedence) {
  struct Case {
    const char* what;
    boost::json::value launchOptions;
    boost::json::value expected;
  };
  // The last case holds only a notification key, which getInitialURL must ignore.
  const Case cases[] = {
      {"no options", nullptr, nullptr},
      {"empty options", boost::json::object{}, nullptr},
      {"url", {{"UIApplicationLaunchOptionsURLKey", "quorin://launch"}}, "quorin://launch"},
      {"web activity",
       {{"UIApplicationLaunchOptionsUserActivityDictionaryKey", webActivity("https://example.com/p")}},
       "https://example.com/p"},
      {"url before activity",
       {{"UIApplicationLaunchOptionsUserActivityDictionaryKey", webActivity("https://example.com/p")},
        {"UIApplicationLaunchOptionsURLKey", "quorin://launch"}},
       "quorin://launch"},
      {"url not text falls to activity",
       {{"UIApplicationLaunchOptionsURLKey", 5},
        {"UIApplicationLaunchOptionsUserActivityDictionaryKey", webActivity("https://example.com/p")}},
       "https://example.com/p"},
      {"other activity type",
       {{"UIApplicationLaunchOptionsUserActivityDictionaryKey",
         webActivity("https://example.com/p", "com.quorin.handoff", "com.quorin.handoff")}},
       nullptr},
      {"inner type differs",
       {{"UIApplicationLaunchOptionsUserActivityDictionaryKey",
         webActivity("https://example.com/p", "NSUserActivityTypeBrowsingWeb", "com.quorin.handoff")}},
       nullptr},
      {"activity without page URL",
       {{"UIApplicationLaunchOptionsUserActivityDictionaryKey", webActivity(nullptr)}},
       nullptr},
      {"notification only", {{"UIApplicationLaunchOptionsRemoteNotificationKey", {{"a", 1}}}}, nullptr},
  };
  ModuleTestHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh router for each case, because the launch options are fixed at construction; one host
    // serves every case.
    LinkRouter router(c.launchOptions);
    ScriptReply reply = host.call(router, "getInitialURL", {}, MethodKind::Promise);
    EXPECT_EQ(reply.kind, ScriptReply::Kind::Resolve);
    EXPECT_EQ(reply.value, c.expected);
  }
}

// An operation the module does not have is a rejection, not a crash.
TEST(LinkRouterTest, UnknownOperationRejects) {
  LinkRouter router(nullptr);
  ModuleTestHost host;
  ScriptReply reply = host.call(router, "openSettings", {}, MethodKind::Promise);
  EXPECT_EQ(reply.kind, ScriptReply::Kind::Reject);
  // The rejection's record carries the code text that the module passes as kUnknownMethod.
  EXPECT_EQ(reply.value.as_object().at("code"), "E_UNKNOWN_METHOD");
}

}  // namespace
}  // namespace quorin
