#include "testing/script_test_support.h"

#include <fstream>

#include "base/file_url.h"
#include "platform/device/device_identifiers.h"
#include "platform/device/keychain.h"
#include "platform/device/user_defaults.h"
#include "platform/files/file_system.h"
#include "testing/temporary_directory.h"

namespace quorin::script::testing {

namespace {

class InertMainBundle final : public MainBundle {
 public:
  explicit InertMainBundle(std::string path) : path_(std::move(path)) {}
  const std::string& bundlePath() const override { return path_; }
  const std::string& bundleIdentifier() const override { return identifier_; }
  std::optional<boost::json::value> objectForInfoDictionaryKey(const std::string&) const override { return {}; }
  std::optional<std::string> urlForResource(const std::string&, const std::string&) const override { return {}; }

 private:
  std::string path_;
  std::string identifier_ = "com.example.runtime-test";
};

class InertSearchPaths final : public SearchPaths {
 public:
  explicit InertSearchPaths(std::string path) : path_(std::move(path)) {}
  std::vector<std::string> directories(SearchPathDirectory, bool) const override { return {path_}; }
  const std::string& containerPath() const override { return path_; }

 private:
  std::string path_;
};

class InertKeychain final : public Keychain {
 public:
  int copyMatching(const KeychainAttributes&, KeychainAttributes*) override { return kSecItemNotFound; }
  int add(const KeychainAttributes&) override { return kSecSuccess; }
  int update(const KeychainAttributes&, const KeychainAttributes&) override { return kSecItemNotFound; }
  int remove(const KeychainAttributes&) override { return kSecItemNotFound; }
};

class InertUserDefaults final : public UserDefaults {
 public:
  std::optional<boost::json::value> objectForKey(const std::string&) override { return {}; }
  void setObjectForKey(boost::json::value, const std::string&) override {}
  void removeObjectForKey(const std::string&) override {}
  boost::json::object dictionaryRepresentation() override { return {}; }
  bool synchronize() override { return true; }
  bool reload() override { return true; }
  bool setValuesAndSynchronize(const boost::json::object&) override { return true; }
};

class InertDeviceIdentifiers final : public DeviceIdentifiers {
 public:
  std::optional<std::string> identifierForVendor() override { return {}; }
  std::string newRandomUUID() override { return "00000000-0000-4000-8000-000000000000"; }
};

}  // namespace

struct BridgeTestEnvironment::Services {
  explicit Services(FileSystem& fileSystem) : environment{bundle, paths, fileSystem, keychain, defaults, identifiers} {}
  quorin::testing::TemporaryDirectory directory;
  InertMainBundle bundle{directory.path()};
  InertSearchPaths paths{directory.path()};
  InertKeychain keychain;
  InertUserDefaults defaults;
  InertDeviceIdentifiers identifiers;
  HostEnvironment environment;
};

BridgeTestEnvironment::BridgeTestEnvironment() : services_(std::make_unique<Services>(defaultFileSystem())) {}
BridgeTestEnvironment::BridgeTestEnvironment(FileSystem& fileSystem)
    : services_(std::make_unique<Services>(fileSystem)) {}
BridgeTestEnvironment::~BridgeTestEnvironment() = default;

const HostEnvironment& BridgeTestEnvironment::environment() const { return services_->environment; }

std::string BridgeTestEnvironment::writeBundle(const std::string& source, const std::string& name) {
  std::string path = services_->directory / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << source;
  return fileUrlFromPath(path).value();
}

}  // namespace quorin::script::testing
