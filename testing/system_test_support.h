#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "platform/device/device_identifiers.h"
#include "platform/device/keychain.h"
#include "platform/device/user_defaults.h"
#include "base/notification_hub.h"
#include "modules/key_value_store/kv_store.h"
#include "runtime/host_environment.h"
#include "testing/temporary_directory.h"
#include "frameworks/application.h"
#include "frameworks/social_sdk.h"
#include "frameworks/ui_kit.h"
#include "frameworks/user_notification_center.h"

namespace quorin::testing {

// While alive, the trace is written to a file of its own; records() reads
// back what was written so far. Tests only.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();

  std::vector<boost::json::object> records() const;
  // The "op" of each record, in order.
  std::vector<std::string> ops() const;

 private:
  TemporaryDirectory folder_;
};

// Parses JSON lines into objects; a line that is not an object fails the test.
std::vector<boost::json::object> parseJsonLines(const std::string& text);

// A shared application over a scratch app folder and container: the main
// bundle is read from `bundleFolder()` when the application is made, so write
// Info.json there first (writeBundleFile). Tests only; main thread.
class TestApplication {
 public:
  explicit TestApplication(UIUserInterfaceStyle style = UIUserInterfaceStyle::Light, CGSize screen = {390, 844},
                           std::string infoJson = R"({"bundleIdentifier":"com.quorin.test","SocialAppID":"77"})",
                           ScriptBridgeObserver observer = {});
  ~TestApplication();

  UIApplication& application() { return *application_; }
  const std::string& bundleFolder() const { return bundle_.path(); }
  // Writes `name` in the app folder.
  void writeBundleFile(const std::string& name, const std::string& contents);
  void removeBundleFile(const std::string& name);
  UNUserNotificationCenter& notificationCenter() { return notificationCenter_; }
  const HostEnvironment& environment() const { return *environment_; }
  // The application's in-process notifications.
  NotificationHub& notificationHub() { return notificationHub_; }

 private:
  NotificationHub notificationHub_;
  StoreVariantStates storeStates_{notificationHub_};
  TemporaryDirectory bundle_;
  TemporaryDirectory container_;
  std::unique_ptr<MainBundle> mainBundle_;
  std::unique_ptr<SearchPaths> searchPaths_;
  std::unique_ptr<Keychain> keychain_;
  std::unique_ptr<UserDefaults> userDefaults_;
  std::unique_ptr<DeviceIdentifiers> deviceIdentifiers_;
  std::unique_ptr<HostEnvironment> environment_;
  UIScreen screen_;
  UNUserNotificationCenter notificationCenter_;
  std::unique_ptr<SocialSdk> socialSdk_;
  std::unique_ptr<UIApplication> application_;
};

}  // namespace quorin::testing
