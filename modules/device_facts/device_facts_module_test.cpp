/*
 * Tests the DeviceFacts module over a file-backed keychain and file user defaults in a temporary
 * container, with fake identifier sources whose vendor identifier each test sets. The environment
 * receives the sources wrapped in QueueNotingIdentifiers, so a test can check on which queue the
 * module asked for the vendor identifier. Results are checked through the test host's replies,
 * through later constants() calls and by reading the stores with the store's own primitives.
 */
#include "modules/device_facts/device_facts_module.h"

#include <atomic>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "modules/device_facts/device_identifier_store.h"
#include "testing/device_testing.h"
#include "testing/host_fakes.h"
#include "testing/temporary_directory.h"
#include "platform/system/main_bundle.h"
#include "platform/system/search_paths.h"
#include "runtime/host_environment.h"
#include "testing/module_test_host.h"

namespace quorin {
namespace {

constexpr const char* kVendorId = "5B1F0E8A-3C2D-4E6F-8A9B-0C1D2E3F4A5B";
constexpr const char* kOtherVendorId = "9E8D7C6B-5A49-4382-B716-A5B4C3D2E1F0";

// Identifier sources that note whether the vendor identifier was asked for
// on a given queue.
class QueueNotingIdentifiers final : public DeviceIdentifiers {
 public:
  // Forwards both calls to the wrapped sources and only notes where the vendor identifier was
  // asked for.
  explicit QueueNotingIdentifiers(DeviceIdentifiers& target) : target_(target) {}
  void watch(TaskQueue* queue) { queue_ = queue; }
  std::optional<std::string> identifierForVendor() override {
    // The queue is sampled only once one is watched, and each call overwrites the flag, so it
    // holds the answer of the latest call.
    if (queue_ != nullptr) askedOnQueue_ = queue_->isCurrent();
    return target_.identifierForVendor();
  }
  std::string newRandomUUID() override { return target_.newRandomUUID(); }
  bool askedOnQueue() const { return askedOnQueue_; }

 private:
  DeviceIdentifiers& target_;
  TaskQueue* queue_ = nullptr;
  // Atomic because the write happens on the module's queue while the test thread reads it.
  std::atomic<bool> askedOnQueue_{false};
};

class DeviceFactsModuleTest : public ::testing::Test {
 protected:
  // Members are declared so that the container, keychain, defaults and sources exist before
  // environment_ and module_, which refer to them, are built.
  DeviceFactsModuleTest()
      : store_(testing::KeychainBackend::File, defaultFileSystem(), container_.path()),
        keychain_(store_.open()),
        defaults_(newFileUserDefaults(defaultFileSystem(), container_.path() + "/Library/Preferences/app.json")),
        environment_{bundle_, searchPaths_, defaultFileSystem(), *keychain_, *defaults_, noting_},
        module_(newDeviceFactsModule(ModuleContext{environment_, launchOptions_})) {}

  // Reaches the fakes directly, without the queue-noting wrapper.
  DeviceIdentifierServices services() { return {*keychain_, *defaults_, identifiers_}; }

  testing::TemporaryDirectory container_;
  testing::KeychainStoreForTesting store_;
  std::unique_ptr<Keychain> keychain_;
  std::unique_ptr<UserDefaults> defaults_;
  testing::CallLog log_;
  testing::FakeDeviceIdentifiers identifiers_{kVendorId, log_};
  QueueNotingIdentifiers noting_{identifiers_};
  testing::FakeMainBundle bundle_;
  testing::FakeSearchPaths searchPaths_{{}, testing::FakeSearchPaths::Layout::kNone};
  HostEnvironment environment_;
  boost::json::value launchOptions_;
  std::unique_ptr<ScriptModule> module_;
  testing::ModuleTestHost host_;
};

// The module is "DeviceFacts" with one promise operation, resyncDeviceIdentifier.
TEST_F(DeviceFactsModuleTest, NameAndOperations) {
  EXPECT_EQ(module_->name(), "DeviceFacts");
  std::vector<MethodSpec> methods = module_->methods();
  ASSERT_EQ(methods.size(), 1u);
  EXPECT_EQ(methods[0].name, "resyncDeviceIdentifier");
  EXPECT_EQ(methods[0].kind, MethodKind::Promise);
}

// The constant is the lookup's result, computed when the constants are
// gathered: on empty stores the vendor identifier, then stored in both places.
TEST_F(DeviceFactsModuleTest, ConstantIsTheCurrentIdentifier) {
  // Creating the module made no identifier call; the lookup happens only when constants() runs.
  EXPECT_TRUE(log_.calls().empty());
  boost::json::object constants = module_->constants();
  EXPECT_EQ(constants, (boost::json::object{{"deviceIdentifier", kVendorId}}));
  // The first gathering stored kVendorId in the keychain, which the lookup reads first, so a new
  // vendor identifier does not change the constant.
  identifiers_.setVendorIdentifier(kOtherVendorId);
  EXPECT_EQ(module_->constants().at("deviceIdentifier"), kVendorId);
  EXPECT_EQ(DeviceIdentifierStore::keychainRead(*keychain_, "deviceUID", "deviceUID"), kVendorId);
  EXPECT_EQ(defaults_->objectForKey("deviceUID"), boost::json::value(kVendorId));
}

// The operation resolves with the re-derived identifier, on the module's own
// queue, and the next constant gathering sees it.
TEST_F(DeviceFactsModuleTest, ResyncResolvesWithTheNewIdentifier) {
  // The first gathering fills both stores, so the resync below overwrites existing values.
  module_->constants();
  identifiers_.setVendorIdentifier(kOtherVendorId);
  // Watched only from here on, so the flag reflects the resync's call and not the gathering above.
  noting_.watch(&module_->methodQueue());
  ScriptReply reply = host_.call(*module_, "resyncDeviceIdentifier", {}, MethodKind::Promise);
  EXPECT_EQ(reply.kind, ScriptReply::Kind::Resolve);
  EXPECT_EQ(reply.value, kOtherVendorId);
  EXPECT_TRUE(noting_.askedOnQueue());
  // The next lookup finds the resync's value in the keychain.
  EXPECT_EQ(module_->constants().at("deviceIdentifier"), kOtherVendorId);
}

// Without a vendor identifier every call resolves (never rejects) with a new UUID.
TEST_F(DeviceFactsModuleTest, ResyncWithoutVendorIdResolvesWithFreshUuids) {
  // With no vendor identifier each resync calls newRandomUUID, and since resync reads no store,
  // the second call does not reuse the first value; its extra argument is ignored.
  identifiers_.setVendorIdentifier(std::nullopt);
  ScriptReply first = host_.call(*module_, "resyncDeviceIdentifier", {}, MethodKind::Promise);
  ScriptReply second = host_.call(*module_, "resyncDeviceIdentifier", {"ignored"}, MethodKind::Promise);
  ASSERT_EQ(first.kind, ScriptReply::Kind::Resolve);
  ASSERT_EQ(second.kind, ScriptReply::Kind::Resolve);
  ASSERT_TRUE(first.value.is_string() && second.value.is_string());
  EXPECT_TRUE(isUuidText(first.value.get_string()));
  EXPECT_NE(first.value, second.value);
  // The fake's list equals exactly the two replies, in order: each call made one UUID and no other
  // was made.
  EXPECT_EQ(identifiers_.randomUUIDs(),
            (std::vector<std::string>{std::string(first.value.get_string()), std::string(second.value.get_string())}));
}

// An operation the module does not have is rejected, not left hanging.
TEST_F(DeviceFactsModuleTest, UnknownOperationIsRejected) {
  ScriptReply reply = host_.call(*module_, "noSuchOperation", {}, MethodKind::Promise);
  EXPECT_EQ(reply.kind, ScriptReply::Kind::Reject);
}

}  // namespace
}  // namespace quorin
