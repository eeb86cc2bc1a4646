#include "frameworks/social_sdk.h"

#include <gtest/gtest.h>

#include "testing/system_test_support.h"

namespace quorin {
namespace {

// Exactly the URLs of the scheme "social" + app id are handled, compared without case; each answer is traced.
TEST(SocialSdkTest, HandlesOnlyItsScheme) {
  testing::TestApplication app;
  struct Case {
    std::optional<std::string> appId;
    std::string url;
    bool handled;
  };
  const Case cases[] = {
      {"123", "social123://authorize?x=1", true},
      {"123", "SOCIAL123://authorize", true},
      {"123", "Social123:", true},
      {"123", "sso123://authorize", false},
      {"123", "social1234://authorize", false},
      {"123", "social12://authorize", false},
      {"123", "https://social123.example/", false},
      {"123", "social123", false},
      {"123", "myapp://social123:", false},
      {std::nullopt, "social://authorize", false},
      {"", "social://authorize", false},
      {"abc", "SOCIALABC://x", true},
      {"abc", "socialabcd://x", false},
  };
  for (const Case& c : cases) {
    testing::TraceCapture trace;
    std::unique_ptr<SocialSdk> sdk = newSocialSdk(c.appId);
    EXPECT_EQ(sdk->openURL(app.application(), c.url, {}), c.handled) << c.url;
    EXPECT_EQ(trace.records(), (std::vector<boost::json::object>{
                                   {{"op", "social.openURL"}, {"url", c.url}, {"handled", c.handled}}}));
  }
}

// The tracking setting and the launch hook are traced with what they are given.
TEST(SocialSdkTest, SettingsAndLaunchHook) {
  testing::TestApplication app;
  testing::TraceCapture trace;
  std::unique_ptr<SocialSdk> sdk = newSocialSdk("1");
  EXPECT_FALSE(sdk->isAdvertiserTrackingEnabled());
  sdk->setAdvertiserTrackingEnabled(true);
  EXPECT_TRUE(sdk->isAdvertiserTrackingEnabled());
  boost::json::value options = boost::json::object{{"UIApplicationLaunchOptionsURLKey", "x://y"}};
  sdk->didFinishLaunchingWithOptions(app.application(), options);
  EXPECT_EQ(trace.records(), (std::vector<boost::json::object>{
                                 {{"op", "social.settings"}, {"advertiserTracking", true}},
                                 {{"op", "social.launch"}, {"launchOptions", options}}}));
}

// SocialAppID must be a text when present.
TEST(SocialSdkTest, AppIdFromInfoDictionary) {
  testing::TestApplication withId(UIUserInterfaceStyle::Light, {1, 1}, R"({"bundleIdentifier":"a","SocialAppID":"9"})");
  EXPECT_EQ(socialAppIdOfBundle(withId.application().mainBundle()).value(), "9");
}

// A SocialAppID that is absent gives no id; one that is not a text is refused.
TEST(SocialSdkTest, AppIdAbsentOrBad) {
  {
    testing::TestApplication app(UIUserInterfaceStyle::Light, {1, 1}, R"({"bundleIdentifier":"a"})");
    Result<std::optional<std::string>> id = socialAppIdOfBundle(app.application().mainBundle());
    ASSERT_TRUE(id.ok());
    EXPECT_FALSE(id.value());
  }
  testing::TestApplication app(UIUserInterfaceStyle::Light, {1, 1}, R"({"bundleIdentifier":"a","SocialAppID":9})");
  Result<std::optional<std::string>> id = socialAppIdOfBundle(app.application().mainBundle());
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().localizedDescription, "Info.json: SocialAppID is not a text");
}

// The scheme is the text before the first colon, when it is a valid scheme.
TEST(SocialSdkTest, urlScheme) {
  EXPECT_EQ(urlScheme("social1://x"), "social1");
  EXPECT_EQ(urlScheme("a+b.c-d:rest"), "a+b.c-d");
  EXPECT_FALSE(urlScheme("1ab://x"));
  EXPECT_FALSE(urlScheme("://x"));
  EXPECT_FALSE(urlScheme("no-colon"));
  EXPECT_FALSE(urlScheme("a b://x"));
}

}  // namespace
}  // namespace quorin
