/*
 * Test helpers for the platform layer. TraceCapture sends the trace to a file in its own temporary
 * folder while it lives and parses that file back as JSON lines. TestApplication builds a
 * UIApplication from file-backed services over two scratch folders. It writes Info.json, opens the
 * main bundle from it, derives the keychain, preferences and device identifiers from the container
 * and the bundle identifier, and hands these, the screen, the notification objects and the social
 * SDK to the application.
 */
#include "testing/system_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/json/parse.hpp>

#include "platform/files/file_system.h"
#include "platform/system/main_bundle.h"
#include "platform/system/search_paths.h"
#include "base/trace.h"

namespace quorin::testing {

TraceCapture::TraceCapture() {
  Status opened = Trace::open(folder_ / "trace.jsonl");
  // A failed open is recorded as a test failure, but construction still goes on.
  EXPECT_TRUE(opened.ok());
}

// The destructor body runs before folder_ is destroyed, so the trace is closed before its file is
// removed.
TraceCapture::~TraceCapture() { Trace::close(); }

std::vector<boost::json::object> parseJsonLines(const std::string& text) {
  std::vector<boost::json::object> objects;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Blank lines, such as the one a trailing newline leaves, are skipped rather than failed.
    if (line.empty()) continue;
    boost::system::error_code error;
    boost::json::value value = boost::json::parse(line, error);
    // A bad line fails the test but is left out, so later lines still parse and only valid objects
    // are returned.
    EXPECT_TRUE(!error && value.is_object()) << "not a JSON object line: " << line;
    if (!error && value.is_object()) objects.push_back(value.as_object());
  }
  return objects;
}

std::vector<boost::json::object> TraceCapture::records() const {
  std::ifstream file(folder_ / "trace.jsonl");
  std::stringstream text;
  // Reads the whole file on each call, so the result covers everything written up to now.
  text << file.rdbuf();
  return parseJsonLines(text.str());
}

std::vector<std::string> TraceCapture::ops() const {
  std::vector<std::string> ops;
  // at() throws for a record without "op", and as_string() throws when it is not a string.
  for (const boost::json::object& record : records()) ops.emplace_back(record.at("op").as_string());
  return ops;
}

TestApplication::TestApplication(UIUserInterfaceStyle style, CGSize screen, std::string infoJson,
                                 ScriptBridgeObserver observer)
    : screen_(screen, style) {
  // Written before openMainBundle, because the bundle is read only here at construction.
  writeBundleFile("Info.json", infoJson);
  FileSystem& fs = defaultFileSystem();
  Result<std::unique_ptr<MainBundle>> bundle = openMainBundle(fs, bundle_.path());
  EXPECT_TRUE(bundle.ok()) << bundle.error().localizedDescription;
  if (bundle.ok()) mainBundle_ = std::move(bundle).value();
  searchPaths_ = newContainerSearchPaths(container_.path());
  keychain_ = newFileKeychain(fs, keychainFilePath(container_.path()));
  // The preferences file is named from the bundle identifier, so it depends on the Info.json
  // written above.
  userDefaults_ = newFileUserDefaults(fs, preferencesFilePath(container_.path(), mainBundle_->bundleIdentifier()));
  deviceIdentifiers_ = newDeviceIdentifiers(VendorIdSetting{VendorIdSetting::Kind::None, {}},
                                            mainBundle_->bundleIdentifier());
  environment_ = std::make_unique<HostEnvironment>(
      HostEnvironment{*mainBundle_, *searchPaths_, fs, *keychain_, *userDefaults_, *deviceIdentifiers_});
  Result<std::optional<std::string>> appId = socialAppIdOfBundle(*mainBundle_);
  // Any error reading the social app id gives an SDK with no id rather than a failure.
  socialSdk_ = newSocialSdk(appId.ok() ? appId.value() : std::nullopt);
  UIApplication::Services services;
  services.environment = environment_.get();
  services.mainScreen = &screen_;
  services.notificationCenter = &notificationCenter_;
  services.socialSdk = socialSdk_.get();
  services.notificationHub = &notificationHub_;
  services.storeStates = &storeStates_;
  services.scriptObserver = std::move(observer);
  application_ = std::make_unique<UIApplication>(std::move(services));
}

TestApplication::~TestApplication() = default;

void TestApplication::writeBundleFile(const std::string& name, const std::string& contents) {
  // An output stream truncates by default, so this replaces any earlier file of that name.
  std::ofstream(bundle_ / name) << contents;
}

// A missing file returns false without error, while other filesystem errors throw.
void TestApplication::removeBundleFile(const std::string& name) { std::filesystem::remove(bundle_ / name); }

}  // namespace quorin::testing
