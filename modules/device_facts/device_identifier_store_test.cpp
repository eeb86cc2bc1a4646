#include "modules/device_facts/device_identifier_store.h"

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/device_testing.h"
#include "testing/temporary_directory.h"
#include "platform/device/user_defaults.h"
#include "platform/files/file_system.h"
#include "testing/fault_injecting_file_system.h"

namespace quorin {
namespace {

using ::testing::ElementsAre;
using testing::KeychainBackend;

const std::string kName = "deviceUID";
constexpr const char* kVendorId = "5B1F0E8A-3C2D-4E6F-8A9B-0C1D2E3F4A5B";
constexpr const char* kOtherVendorId = "9E8D7C6B-5A49-4382-B716-A5B4C3D2E1F0";

// The services of one installation: a keychain of the backend under test
// and file user defaults in a temporary container, behind recording
// wrappers, and identifier sources whose vendor identifier the test picks.
class DeviceIdentifierStoreTest : public ::testing::TestWithParam<KeychainBackend> {
 protected:
  void SetUp() override {
    if (auto reason = testing::keychainBackendSkipReason(GetParam())) GTEST_SKIP() << *reason;
    store_ = std::make_unique<testing::KeychainStoreForTesting>(GetParam(), fs_, container_.path());
    restart();
  }

  // New service objects on the same container, as after a restart of the app.
  void restart() {
    recordingKeychain_.reset();
    recordingDefaults_.reset();
    keychain_ = store_->open();
    defaults_ = newFileUserDefaults(fs_, defaultsPath());
    recordingKeychain_ = std::make_unique<testing::RecordingKeychain>(*keychain_, log_);
    recordingDefaults_ = std::make_unique<testing::RecordingUserDefaults>(*defaults_, log_);
    log_.clear();
  }

  // Both stores emptied, as on a fresh installation.
  void wipe() {
    KeychainAttributes everything;
    everything.set(kSecClass, std::string(kSecClassGenericPassword));
    (void)store_->open()->remove(everything);
    (void)fs_.removeItem(defaultsPath());
    restart();
  }

  DeviceIdentifierServices services() { return {*recordingKeychain_, *recordingDefaults_, identifiers_}; }
  std::string defaultsPath() const { return container_.path() + "/Library/Preferences/com.quorin.tests.json"; }

  // What the stores hold on disk, read past the objects under test. The
  // keychain is asked without an accessibility, so any item is seen.
  std::optional<std::string> keychainText() {
    KeychainAttributes result;
    if (keychainData(&result) != kSecSuccess) return std::nullopt;
    return textFromKeychainBytes(*result.bytes(kSecValueData));
  }
  std::optional<std::string> keychainAccessibility() {
    KeychainAttributes result;
    if (keychainData(&result) != kSecSuccess) return std::nullopt;
    return result.text(kSecAttrAccessible);
  }
  std::optional<boost::json::value> defaultsValue() {
    return newFileUserDefaults(fs_, defaultsPath())->objectForKey(kName);
  }

  void seedKeychain(KeychainBytes data, std::string_view accessible = kSecAttrAccessibleAfterFirstUnlock) {
    ASSERT_EQ(store_->open()->add(testing::genericPasswordItem(kName, kName, accessible, std::move(data))), kSecSuccess);
  }
  void seedDefaults(boost::json::value value) {
    auto defaults = newFileUserDefaults(fs_, defaultsPath());
    defaults->setObjectForKey(std::move(value), kName);
    ASSERT_TRUE(defaults->synchronize());
    restart();
  }

  int keychainData(KeychainAttributes* result) {
    KeychainAttributes query;
    query.set(kSecClass, std::string(kSecClassGenericPassword));
    query.set(kSecAttrService, kName);
    query.set(kSecAttrAccount, kName);
    query.set(kSecReturnData, true);
    query.set(kSecReturnAttributes, true);
    return store_->open()->copyMatching(query, result);
  }

  testing::TemporaryDirectory container_;
  testing::FaultInjectingFileSystem fs_{defaultFileSystem()};
  testing::CallLog log_;
  testing::FakeDeviceIdentifiers identifiers_{kVendorId, log_};
  std::unique_ptr<testing::KeychainStoreForTesting> store_;
  std::unique_ptr<Keychain> keychain_;
  std::unique_ptr<UserDefaults> defaults_;
  std::unique_ptr<testing::RecordingKeychain> recordingKeychain_;
  std::unique_ptr<testing::RecordingUserDefaults> recordingDefaults_;
};

// ---- the lookup ---------------------------------------------------------------

// What the lookup returns and leaves in the stores, for every mix of stored values.
TEST_P(DeviceIdentifierStoreTest, LookupTakesTheFirstStoreThatHoldsAValue) {
  struct Case {
    const char* what;
    std::optional<KeychainBytes> keychain;
    std::optional<boost::json::value> defaults;
    std::optional<std::string> vendor;
    std::string expected;                       // "<random>" for the new random UUID
    std::optional<std::string> keychainAfter;   // "<random>" likewise
    std::optional<boost::json::value> defaultsAfter;
  };
  const Case cases[] = {
      {"empty stores, vendor id", {}, {}, kVendorId, kVendorId, kVendorId, boost::json::value(kVendorId)},
      {"empty stores, no vendor id", {}, {}, {}, "<random>", "<random>", boost::json::value("<random>")},
      {"keychain A, defaults B", keychainBytesFromText("A"), boost::json::value("B"), kVendorId, "A", "A",
       boost::json::value("B")},
      {"keychain empty, defaults B", {}, boost::json::value("B"), kVendorId, "B", "B", boost::json::value("B")},
      {"keychain A, defaults empty", keychainBytesFromText("A"), {}, kVendorId, "A", "A", boost::json::value("A")},
      {"keychain holds the empty text", keychainBytesFromText(""), {}, kVendorId, "", "", boost::json::value("")},
      {"defaults hold the empty text", {}, boost::json::value(""), kVendorId, "", "", boost::json::value("")},
      {"keychain data not UTF-8", KeychainBytes{0xFF, 0xFE}, boost::json::value("B"), kVendorId, "B",
       std::string("\xFF\xFE"), boost::json::value("B")},
      {"keychain data with a NUL byte (still UTF-8)", KeychainBytes{'A', 0, 'B'}, {}, kVendorId,
       std::string("A\0B", 3), std::string("A\0B", 3), boost::json::value(std::string("A\0B", 3))},
      {"defaults hold a number", {}, boost::json::value(5), kVendorId, kVendorId, kVendorId, boost::json::value(5)},
      {"defaults hold an object, no vendor id", {}, boost::json::object{{"x", 1}}, {}, "<random>", "<random>",
       boost::json::object{{"x", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wipe();
    size_t randomsBefore = identifiers_.randomUUIDs().size();
    if (c.keychain) seedKeychain(*c.keychain);
    if (c.defaults) seedDefaults(*c.defaults);
    restart();
    identifiers_.setVendorIdentifier(c.vendor);

    std::string identifier = DeviceIdentifierStore::currentIdentifier(services());

    std::vector<std::string> randoms = identifiers_.randomUUIDs();
    std::string random = randoms.empty() ? "(none)" : randoms.back();
    auto resolve = [&](const std::string& text) { return text == "<random>" ? random : text; };
    EXPECT_EQ(identifier, resolve(c.expected));
    EXPECT_EQ(keychainText(), c.keychainAfter ? std::optional(resolve(*c.keychainAfter)) : std::nullopt);
    std::optional<boost::json::value> defaultsAfter = c.defaultsAfter;
    if (defaultsAfter && defaultsAfter->is_string()) {
      defaultsAfter = boost::json::value(resolve(std::string(defaultsAfter->get_string())));
    }
    EXPECT_EQ(defaultsValue(), defaultsAfter);
    EXPECT_EQ(randoms.size() - randomsBefore, c.expected == "<random>" ? 1u : 0u);
  }
}

// An identifier made up on a first run is found again after a restart, from
// the keychain, with no new random UUID.
TEST_P(DeviceIdentifierStoreTest, IdentifierSurvivesARestart) {
  identifiers_.setVendorIdentifier(std::nullopt);
  std::string first = DeviceIdentifierStore::currentIdentifier(services());
  restart();
  EXPECT_EQ(DeviceIdentifierStore::currentIdentifier(services()), first);
  EXPECT_EQ(identifiers_.randomUUIDs().size(), 1u);
  EXPECT_THAT(log_.calls(), ElementsAre("keychain.copyMatching", "defaults.objectForKey", "keychain.copyMatching"));
}

// An item of the same service and account with another accessibility is not
// found by the lookup, whose add then fails as a duplicate and changes
// nothing; the re-synchronisation changes that item.
TEST_P(DeviceIdentifierStoreTest, ItemOfAnotherAccessibility) {
  seedKeychain(keychainBytesFromText("A"), kSecAttrAccessibleWhenUnlocked);
  EXPECT_EQ(DeviceIdentifierStore::currentIdentifier(services()), kVendorId);
  std::vector<testing::RecordingKeychain::Call> calls = recordingKeychain_->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].operation, "add");
  EXPECT_EQ(calls[2].status, kSecDuplicateItem);
  EXPECT_EQ(keychainText(), "A");
  EXPECT_EQ(keychainAccessibility(), std::string(kSecAttrAccessibleWhenUnlocked));
  EXPECT_EQ(defaultsValue(), boost::json::value(kVendorId));

  identifiers_.setVendorIdentifier(kOtherVendorId);
  EXPECT_EQ(DeviceIdentifierStore::resyncIdentifier(services()), kOtherVendorId);
  EXPECT_EQ(keychainText(), kOtherVendorId);
  EXPECT_EQ(keychainAccessibility(), std::string(kSecAttrAccessibleWhenUnlocked));
  EXPECT_EQ(defaultsValue(), boost::json::value(kOtherVendorId));
}

// ---- the re-synchronisation ----------------------------------------------------

// With a keychain item, both copies become the vendor identifier, which the
// next lookup returns.
TEST_P(DeviceIdentifierStoreTest, ResyncOverwritesBothCopies) {
  seedKeychain(keychainBytesFromText("A"));
  seedDefaults("A");
  EXPECT_EQ(DeviceIdentifierStore::resyncIdentifier(services()), kVendorId);
  EXPECT_EQ(keychainText(), kVendorId);
  EXPECT_EQ(defaultsValue(), boost::json::value(kVendorId));
  restart();
  EXPECT_EQ(DeviceIdentifierStore::currentIdentifier(services()), kVendorId);
}

// Without a keychain item only the defaults change; the next lookup reads the
// defaults and adds the item.
TEST_P(DeviceIdentifierStoreTest, ResyncNeverAddsAKeychainItem) {
  seedDefaults("B");
  EXPECT_EQ(DeviceIdentifierStore::resyncIdentifier(services()), kVendorId);
  EXPECT_EQ(keychainText(), std::nullopt);
  EXPECT_EQ(defaultsValue(), boost::json::value(kVendorId));
  restart();
  EXPECT_EQ(DeviceIdentifierStore::currentIdentifier(services()), kVendorId);
  EXPECT_EQ(keychainText(), kVendorId);
}

// Without a vendor identifier each re-synchronisation makes a new random
// UUID and overwrites the copies with it.
TEST_P(DeviceIdentifierStoreTest, ResyncWithoutVendorIdMakesANewIdentifierEachTime) {
  identifiers_.setVendorIdentifier(std::nullopt);
  seedKeychain(keychainBytesFromText("A"));
  std::string first = DeviceIdentifierStore::resyncIdentifier(services());
  std::string second = DeviceIdentifierStore::resyncIdentifier(services());
  EXPECT_NE(first, second);
  EXPECT_THAT(identifiers_.randomUUIDs(), ElementsAre(first, second));
  EXPECT_EQ(keychainText(), second);
  EXPECT_EQ(defaultsValue(), boost::json::value(second));
}

// ---- the calls and their order ---------------------------------------------------

// A first run: keychain, defaults, vendor id, then the defaults filled first
// (read afresh, written, synchronized) and the keychain read afresh and added to.
TEST_P(DeviceIdentifierStoreTest, FirstRunCallsInOrder) {
  DeviceIdentifierStore::currentIdentifier(services());
  EXPECT_THAT(log_.calls(),
              ElementsAre("keychain.copyMatching", "defaults.objectForKey", "identifiers.identifierForVendor",
                          "defaults.objectForKey", "defaults.setObjectForKey", "defaults.synchronize",
                          "keychain.copyMatching", "keychain.add"));
}

// The re-synchronisation reads no store: vendor id (then a random UUID when
// there is none), the defaults written first, then the keychain updated.
TEST_P(DeviceIdentifierStoreTest, ResyncCallsInOrder) {
  DeviceIdentifierStore::resyncIdentifier(services());
  EXPECT_THAT(log_.calls(), ElementsAre("identifiers.identifierForVendor", "defaults.setObjectForKey",
                                        "defaults.synchronize", "keychain.update"));
  log_.clear();
  identifiers_.setVendorIdentifier(std::nullopt);
  DeviceIdentifierStore::resyncIdentifier(services());
  EXPECT_THAT(log_.calls(), ElementsAre("identifiers.identifierForVendor", "identifiers.newRandomUUID",
                                        "defaults.setObjectForKey", "defaults.synchronize", "keychain.update"));
}

// The dictionaries handed to the keychain, entry by entry and in order.
TEST_P(DeviceIdentifierStoreTest, KeychainDictionaries) {
  using Entries = std::vector<KeychainAttributes::Entry>;
  const Entries query = {
      {"class", std::string("genp")}, {"pdmn", std::string("ck")}, {"acct", kName}, {"svce", kName}};
  EXPECT_EQ(DeviceIdentifierStore::keychainQuery(kName, kName).entries(), query);

  DeviceIdentifierStore::currentIdentifier(services());
  DeviceIdentifierStore::resyncIdentifier(services());
  std::vector<testing::RecordingKeychain::Call> calls = recordingKeychain_->calls();
  ASSERT_EQ(calls.size(), 4u);
  Entries read = query;
  read.emplace_back("r_Data", true);
  read.emplace_back("r_Attributes", true);
  Entries add = query;
  add.emplace_back("v_Data", keychainBytesFromText(kVendorId));
  EXPECT_EQ(calls[0].query.entries(), read);
  EXPECT_EQ(calls[1].query.entries(), read);
  EXPECT_EQ(calls[2].query.entries(), add);
  EXPECT_EQ(calls[3].operation, "update");
  EXPECT_EQ(calls[3].query.entries(), (Entries{{"class", std::string("genp")}, {"acct", kName}, {"svce", kName}}));
  EXPECT_EQ(calls[3].changes.entries(), (Entries{{"v_Data", keychainBytesFromText(kVendorId)}}));
}

// A store object that already holds an identifier does not look it up again;
// it only fills what is missing.
TEST_P(DeviceIdentifierStoreTest, LookupOnAnObjectThatHoldsAnIdentifier) {
  DeviceIdentifierStore store(services());
  EXPECT_EQ(store.identifier(), std::nullopt);
  store.lookup();
  ASSERT_EQ(store.identifier(), kVendorId);
  log_.clear();
  identifiers_.setVendorIdentifier(kOtherVendorId);
  store.lookup();
  EXPECT_EQ(store.identifier(), kVendorId);
  EXPECT_THAT(log_.calls(), ElementsAre("defaults.objectForKey", "keychain.copyMatching"));
}

// ---- failures count as absence and are not reported -----------------------------

// Failed defaults writes change nothing of the result; the next run fills the gap.
TEST_P(DeviceIdentifierStoreTest, FailedDefaultsWriteIsIgnored) {
  fs_.failAlways(FsOp::Rename, ENOSPC, "com.quorin.tests.json");
  EXPECT_EQ(DeviceIdentifierStore::currentIdentifier(services()), kVendorId);
  EXPECT_EQ(keychainText(), kVendorId);
  EXPECT_EQ(defaultsValue(), std::nullopt);
  fs_.clearFaults();
  restart();
  identifiers_.setVendorIdentifier(kOtherVendorId);
  EXPECT_EQ(DeviceIdentifierStore::currentIdentifier(services()), kVendorId);
  EXPECT_EQ(defaultsValue(), boost::json::value(kVendorId));
}

INSTANTIATE_TEST_SUITE_P(Backends, DeviceIdentifierStoreTest,
                         ::testing::ValuesIn(testing::kKeychainBackends), testing::KeychainBackendParamName());

// A keychain that is not there at all (every call fails): the lookup goes on
// with the defaults and the sources, and nothing is raised.
TEST(DeviceIdentifierStoreUnavailableKeychainTest, LookupGoesOnWithoutAKeychain) {
  class UnavailableKeychain final : public Keychain {
   public:
    int copyMatching(const KeychainAttributes&, KeychainAttributes*) override { return kSecNotAvailable; }
    int add(const KeychainAttributes&) override { return kSecNotAvailable; }
    int update(const KeychainAttributes&, const KeychainAttributes&) override { return kSecNotAvailable; }
    int remove(const KeychainAttributes&) override { return kSecNotAvailable; }
  };
  testing::TemporaryDirectory container;
  UnavailableKeychain keychain;
  auto defaults = newFileUserDefaults(defaultFileSystem(), container.path() + "/defaults.json");
  testing::CallLog log;
  testing::FakeDeviceIdentifiers identifiers(std::nullopt, log);
  DeviceIdentifierServices services{keychain, *defaults, identifiers};
  std::string first = DeviceIdentifierStore::currentIdentifier(services);
  EXPECT_EQ(identifiers.randomUUIDs(), std::vector<std::string>{first});
  EXPECT_EQ(DeviceIdentifierStore::currentIdentifier(services), first);
  EXPECT_EQ(defaults->objectForKey(kName), boost::json::value(first));
}

}  // namespace
}  // namespace quorin
