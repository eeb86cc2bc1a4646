/*
 * Checks the recording wrappers against working targets: a file keychain in a temporary container,
 * file user defaults, and the fake identifiers. Each test drives calls through a wrapper and
 * checks their effect on the target directly. It then compares the CallLog names in call order
 * and, for the keychain, the recorded dictionaries and statuses.
 */
#include "testing/device_testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files/file_system.h"
#include "testing/temporary_directory.h"

namespace quorin::testing {
namespace {

using ::testing::ElementsAre;

// The recording keychain hands each call to its target and notes it, with
// its dictionaries and the target's status, in call order.
TEST(RecordingKeychainTest, ForwardsAndRecords) {
  // The file backend needs no Secret Service, so this test has no skip check.
  TemporaryDirectory container;
  KeychainStoreForTesting store(KeychainBackend::File, defaultFileSystem(), container.path());
  std::unique_ptr<Keychain> target = store.open();
  CallLog log;
  RecordingKeychain keychain(*target, log);
  KeychainAttributes item = genericPasswordItem("s", "a", kSecAttrAccessibleAfterFirstUnlock, {1});
  KeychainAttributes query;
  query.set(kSecClass, std::string(kSecClassGenericPassword));
  KeychainAttributes changes;
  changes.set(kSecValueData, KeychainBytes{2});

  EXPECT_EQ(keychain.add(item), kSecSuccess);
  // Adding the same item again gives kSecDuplicateItem; that status is recorded and checked in
  // calls[1].
  EXPECT_EQ(keychain.add(item), kSecDuplicateItem);
  // A query naming only the class matches the one item, and the update replaces its data byte 1
  // with 2.
  EXPECT_EQ(keychain.update(query, changes), kSecSuccess);
  KeychainAttributes result;
  // Asking for data makes copyMatching fill result with the updated bytes; the same query, flag
  // included, then removes the item.
  query.set(kSecReturnData, true);
  EXPECT_EQ(keychain.copyMatching(query, &result), kSecSuccess);
  EXPECT_EQ(result.bytes(kSecValueData), KeychainBytes{2});
  EXPECT_EQ(keychain.remove(query), kSecSuccess);
  // The target is asked directly, without going through the wrapper, so the log stays at five
  // entries.
  EXPECT_EQ(target->copyMatching(query, nullptr), kSecItemNotFound);

  EXPECT_THAT(log.calls(), ElementsAre("keychain.add", "keychain.add", "keychain.update", "keychain.copyMatching",
                                       "keychain.remove"));
  std::vector<RecordingKeychain::Call> calls = keychain.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1].status, kSecDuplicateItem);
  EXPECT_EQ(calls[1].query, item);
  EXPECT_EQ(calls[2].changes, changes);
}

// The recording defaults hand each call to their target and note it.
TEST(RecordingUserDefaultsTest, ForwardsAndRecords) {
  TemporaryDirectory container;
  auto target = newFileUserDefaults(defaultFileSystem(), container.path() + "/defaults.json");
  CallLog log;
  RecordingUserDefaults defaults(*target, log);
  // A value set through the wrapper reaches the target at once, before synchronize is called.
  defaults.setObjectForKey("v", "k");
  EXPECT_EQ(target->objectForKey("k"), boost::json::value("v"));
  EXPECT_EQ(defaults.objectForKey("k"), boost::json::value("v"));
  EXPECT_TRUE(defaults.synchronize());
  defaults.removeObjectForKey("k");
  // Reads made on the target directly are not logged, so the log holds four entries although six
  // calls were made.
  EXPECT_EQ(target->objectForKey("k"), std::nullopt);
  EXPECT_THAT(log.calls(), ElementsAre("defaults.setObjectForKey", "defaults.objectForKey", "defaults.synchronize",
                                       "defaults.removeObjectForKey"));
}

// The fake sources give the vendor identifier the test sets and fresh random
// UUIDs, which they remember.
TEST(FakeDeviceIdentifiersTest, VendorIdAsSetAndRealRandomUuids) {
  CallLog log;
  // The vendor id given at construction is returned as is. setVendorIdentifier is not logged, so
  // only the reads appear in the log.
  FakeDeviceIdentifiers identifiers("5B1F0E8A-3C2D-4E6F-8A9B-0C1D2E3F4A5B", log);
  EXPECT_EQ(identifiers.identifierForVendor(), "5B1F0E8A-3C2D-4E6F-8A9B-0C1D2E3F4A5B");
  identifiers.setVendorIdentifier(std::nullopt);
  EXPECT_EQ(identifiers.identifierForVendor(), std::nullopt);
  std::string first = identifiers.newRandomUUID();
  std::string second = identifiers.newRandomUUID();
  // Only the first UUID's format is checked; the second must differ from it, and both are
  // remembered in order.
  EXPECT_TRUE(isUuidText(first));
  EXPECT_NE(first, second);
  EXPECT_THAT(identifiers.randomUUIDs(), ElementsAre(first, second));
  EXPECT_THAT(log.calls(), ElementsAre("identifiers.identifierForVendor", "identifiers.identifierForVendor",
                                       "identifiers.newRandomUUID", "identifiers.newRandomUUID"));
}

}  // namespace
}  // namespace quorin::testing
