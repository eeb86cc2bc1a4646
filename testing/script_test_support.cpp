/*
 * Builds the host environment the bridge tests run on. It holds a temporary directory with a fake
 * main bundle and flat search paths, a keychain and user defaults that store nothing, and fixed
 * device identifiers. Services owns all of them together with the HostEnvironment that refers to
 * them, so they share its lifetime. writeBundle puts a script into that directory and returns its
 * file URL for the bundle location delegate.
 */
#include "testing/script_test_support.h"

#include <fstream>

#include "base/file_url.h"
#include "platform/device/device_identifiers.h"
#include "platform/device/keychain.h"
#include "platform/device/user_defaults.h"
#include "platform/files/file_system.h"
#include "testing/host_fakes.h"
#include "testing/temporary_directory.h"

namespace quorin::script::testing {

namespace {

// add reports success, but lookups, updates and removals all report not found, so nothing stored
// is ever seen again.
class InertKeychain final : public Keychain {
 public:
  int copyMatching(const KeychainAttributes&, KeychainAttributes*) override { return kSecItemNotFound; }
  int add(const KeychainAttributes&) override { return kSecSuccess; }
  int update(const KeychainAttributes&, const KeychainAttributes&) override { return kSecItemNotFound; }
  int remove(const KeychainAttributes&) override { return kSecItemNotFound; }
};

// Reads are always empty and writes are dropped, while synchronize, reload and the combined set
// report success.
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

}  // namespace

// Members are built in declaration order, not initializer order. The directory therefore exists
// before bundle and paths take its path, and environment, which refers to the members above it, is
// built last.
struct BridgeTestEnvironment::Services {
  explicit Services(FileSystem& fileSystem) : environment{bundle, paths, fileSystem, keychain, defaults, identifiers} {}
  quorin::testing::TemporaryDirectory directory;
  quorin::testing::FakeMainBundle bundle{directory.path(), "com.example.runtime-test"};
  quorin::testing::FakeSearchPaths paths{directory.path(), quorin::testing::FakeSearchPaths::Layout::kFlat};
  InertKeychain keychain;
  InertUserDefaults defaults;
  quorin::testing::FixedDeviceIdentifiers identifiers;
  HostEnvironment environment;
};

BridgeTestEnvironment::BridgeTestEnvironment() : services_(std::make_unique<Services>(defaultFileSystem())) {}
BridgeTestEnvironment::BridgeTestEnvironment(FileSystem& fileSystem)
    : services_(std::make_unique<Services>(fileSystem)) {}
BridgeTestEnvironment::~BridgeTestEnvironment() = default;

const HostEnvironment& BridgeTestEnvironment::environment() const { return services_->environment; }

std::string BridgeTestEnvironment::writeBundle(const std::string& source, const std::string& name) {
  std::string path = services_->directory / name;
  // trunc overwrites an earlier bundle of the same name, so a second start in one test gets the
  // new source.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << source;
  return fileUrlFromPath(path).value();
}

}  // namespace quorin::script::testing
