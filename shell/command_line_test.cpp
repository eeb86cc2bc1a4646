/*
 * Tests the parsing of command-line arguments into CommandLineOptions, the one-line refusals of
 * bad arguments, the usage text, and the building of launch options from those options. The parse
 * tests call parseCommandLine directly on literal argument vectors and check fields or message
 * substrings. The launch-option tests write notification JSON into a per-test temporary directory
 * and read it back through defaultFileSystem, so a file's contents, or its absence, decides the
 * outcome.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "platform/files/file_system.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

// Every option reaches its field, in both the "--opt value" and "--opt=value" forms.
TEST(CommandLineTest, ReadsEveryOption) {
  // Both value forms are mixed in one call: "--container=/data/c" uses '=', the rest take the next
  // argument, and "--headless" takes none.
  CommandLineParseResult parsed = parseCommandLine({
      "--main-bundle", "/apps/Q.app", "--container=/data/c", "--launch-url", "myapp://a",
      "--launch-web-activity", "https://example.com/p", "--launch-notification", "n.json",
      "--launch-local-notification", "l.json", "--events", "-", "--trace", "t.jsonl", "--appearance", "dark",
      "--screen", "320x480", "--vendor-id", "none", "--keychain", "secret-service", "--headless"});
  // Streaming the error message makes a failed parse show its reason instead of just "false".
  ASSERT_TRUE(parsed.options) << parsed.errorMessage;
  const CommandLineOptions& options = *parsed.options;
  EXPECT_EQ(options.mainBundlePath, "/apps/Q.app");
  EXPECT_EQ(options.containerPath, "/data/c");
  EXPECT_EQ(options.launchURL, "myapp://a");
  EXPECT_EQ(options.launchWebActivityURL, "https://example.com/p");
  EXPECT_EQ(options.launchNotificationFile, "n.json");
  EXPECT_EQ(options.launchLocalNotificationFile, "l.json");
  EXPECT_EQ(options.eventsPath, "-");
  EXPECT_EQ(options.tracePath, "t.jsonl");
  EXPECT_EQ(options.appearance, UIUserInterfaceStyle::Dark);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(options.screenSize, (CGSize{320, 480}));
  EXPECT_EQ(options.vendorId.kind, VendorIdSetting::Kind::None);
  EXPECT_EQ(options.keychain, KeychainBackend::SecretService);
  EXPECT_TRUE(options.headless);
  EXPECT_FALSE(options.help);
}

// With no arguments the defaults hold: no appearance (the desktop decides), 390x844, derived vendor id, file keychain.
TEST(CommandLineTest, DefaultsWithoutArguments) {
  CommandLineParseResult parsed = parseCommandLine({});
  ASSERT_TRUE(parsed.options);
  EXPECT_EQ(parsed.options->appearance, std::nullopt);
  EXPECT_EQ(parsed.options->screenSize, (CGSize{390, 844}));
  EXPECT_EQ(parsed.options->vendorId.kind, VendorIdSetting::Kind::Derived);
  EXPECT_EQ(parsed.options->keychain, KeychainBackend::File);
  // Absent, not "-": standard input is used only when asked for.
  EXPECT_FALSE(parsed.options->eventsPath);
  EXPECT_FALSE(parsed.options->headless);
}

// An explicit vendor id is kept in its canonical upper-case form.
TEST(CommandLineTest, ExplicitVendorId) {
  // Given in lower case; the next check expects the same UUID upper-cased.
  CommandLineParseResult parsed = parseCommandLine({"--vendor-id", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"});
  ASSERT_TRUE(parsed.options) << parsed.errorMessage;
  EXPECT_EQ(parsed.options->vendorId.kind, VendorIdSetting::Kind::Explicit);
  EXPECT_EQ(parsed.options->vendorId.uuid, "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
}

// Each bad command line is refused with a message that names what is wrong.
TEST(CommandLineTest, RefusesBadArguments) {
  // `message` is looked for as a substring, so a case passes as long as the full message contains
  // it.
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The screen cases are a width with no 'x', a zero width, a negative height and three parts; the
  // empty events path, a value given to --help and a repeated --trace cover the remaining refusal
  // rules.
  const Case cases[] = {
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"stray"}, "unexpected argument \"stray\""},
      {{"--screen"}, "--screen needs a value"},
      {{"--screen", "390"}, "bad value for --screen"},
      {{"--screen", "0x844"}, "bad value for --screen"},
      {{"--screen", "390x-1"}, "bad value for --screen"},
      {{"--screen", "390x844x2"}, "bad value for --screen"},
      {{"--appearance", "sepia"}, "bad value for --appearance"},
      {{"--keychain", "vault"}, "bad value for --keychain"},
      {{"--vendor-id", "not-a-uuid"}, "bad value for --vendor-id"},
      {{"--events", ""}, "bad value for --events"},
      {{"--help=yes"}, "--help takes no value"},
      {{"--trace", "a", "--trace", "b"}, "--trace is given twice"},
  };
  for (const Case& c : cases) {
    CommandLineParseResult parsed = parseCommandLine(c.arguments);
    // arguments[0] names the failing case in the test output.
    EXPECT_FALSE(parsed.options) << c.arguments[0];
    EXPECT_NE(parsed.errorMessage.find(c.message), std::string::npos)
        << "got \"" << parsed.errorMessage << "\" for " << c.arguments[0];
    // The refusal is printed as a single line, so a newline anywhere in it fails the case.
    EXPECT_EQ(parsed.errorMessage.find('\n'), std::string::npos) << "one line only";
  }
}

// --help is recognised and the usage names every option.
TEST(CommandLineTest, HelpAndUsage) {
  CommandLineParseResult parsed = parseCommandLine({"--help"});
  ASSERT_TRUE(parsed.options);
  EXPECT_TRUE(parsed.options->help);
  for (const char* option : {"--main-bundle", "--container", "--launch-url", "--launch-web-activity",
                             "--launch-notification", "--launch-local-notification", "--events", "--trace",
                             "--appearance", "--screen", "--vendor-id", "--keychain", "--help"}) {
    // Each listed option name must appear somewhere in the usage text.
    EXPECT_NE(usageText().find(option), std::string::npos) << option;
  }
}

// gtest builds a new fixture for each test, so each test writes into its own empty directory.
class LaunchOptionsTest : public ::testing::Test {
 protected:
  testing::TemporaryDirectory folder_;
};

// No launch option gives null; each option lands under its phone key name.
TEST_F(LaunchOptionsTest, BuildsThePhonesKeys) {
  // Default-constructed options ask for no launch option at all.
  CommandLineOptions none;
  Result<boost::json::value> empty = launchOptionsFromCommandLine(none, defaultFileSystem());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().is_null());

  CommandLineOptions all;
  all.launchURL = "myapp://open";
  all.launchWebActivityURL = "https://example.com/page";
  // write returns the file's path, which becomes the option's value.
  all.launchNotificationFile = folder_.write("remote.json", R"({"aps":{"alert":"hi"},"k":1})");
  all.launchLocalNotificationFile = folder_.write("local.json", R"({"identifier":"n1","content":{"title":"T"}})");
  Result<boost::json::value> options = launchOptionsFromCommandLine(all, defaultFileSystem());
  ASSERT_TRUE(options.ok()) << options.error().localizedDescription;
  // The web activity is nested twice, with its type both beside and inside the activity, while the
  // two notification files appear under their keys exactly as written.
  EXPECT_EQ(options.value(), boost::json::parse(R"({
    "UIApplicationLaunchOptionsURLKey": "myapp://open",
    "UIApplicationLaunchOptionsUserActivityDictionaryKey": {
      "UIApplicationLaunchOptionsUserActivityTypeKey": "NSUserActivityTypeBrowsingWeb",
      "UIApplicationLaunchOptionsUserActivityKey": {
        "activityType": "NSUserActivityTypeBrowsingWeb", "webpageURL": "https://example.com/page"}},
    "UIApplicationLaunchOptionsRemoteNotificationKey": {"aps":{"alert":"hi"},"k":1},
    "UIApplicationLaunchOptionsLocalNotificationKey": {"identifier":"n1","content":{"title":"T"}}
  })")) << boost::json::serialize(options.value());
}

// A launch file that is missing, not JSON, not an object or not a notification is refused with a reason.
TEST_F(LaunchOptionsTest, RefusesBadFiles) {
  struct Case {
    bool local;
    // When absent, nothing is written, so the path names no file.
    std::optional<std::string> text;  // nothing: the file does not exist
    std::string message;
  };
  // The remote cases reach the missing-file, bad-JSON and non-object checks; the local cases reach
  // the notification-object check, with no identifier or with a badge given as a string.
  const Case cases[] = {
      {false, std::nullopt, "no such file"},
      {false, "{oops", "not valid JSON"},
      {false, "[1,2]", "not a JSON object"},
      {true, R"({"content":{}})", "identifier"},
      {true, R"({"identifier":"n","content":{"badge":"x"}})", "badge"},
  };
  // The counter gives each case its own file, case0.json, case1.json and so on.
  int index = 0;
  for (const Case& c : cases) {
    std::string path = folder_ / ("case" + std::to_string(index++) + ".json");
    // write takes a name inside the folder, so the full path is cut back to its file name.
    if (c.text) folder_.write(std::filesystem::path(path).filename().string(), *c.text);
    CommandLineOptions options;
    (c.local ? options.launchLocalNotificationFile : options.launchNotificationFile) = path;
    Result<boost::json::value> result = launchOptionsFromCommandLine(options, defaultFileSystem());
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_NE(result.error().localizedDescription.find(c.message), std::string::npos)
        << result.error().localizedDescription;
    // The reason must also name the file that was refused.
    EXPECT_NE(result.error().localizedDescription.find(path), std::string::npos);
  }
}

}  // namespace
}  // namespace quorin
