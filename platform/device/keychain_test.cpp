#include "platform/device/keychain.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "testing/device_testing.h"
#include "testing/temporary_directory.h"
#include "platform/files/file_system.h"
#include "testing/fault_injecting_file_system.h"

namespace quorin {
namespace {

using testing::KeychainBackend;
constexpr auto Item = testing::genericPasswordItem;

KeychainAttributes queryFor(std::string_view service, std::string_view account,
                         std::optional<std::string_view> accessible = std::nullopt) {
  KeychainAttributes query;
  query.set(kSecClass, std::string(kSecClassGenericPassword));
  query.set(kSecAttrService, std::string(service));
  query.set(kSecAttrAccount, std::string(account));
  if (accessible) query.set(kSecAttrAccessible, std::string(*accessible));
  return query;
}

KeychainAttributes returningAll(KeychainAttributes query) {
  query.set(kSecReturnData, true);
  query.set(kSecReturnAttributes, true);
  return query;
}

KeychainAttributes dataChange(KeychainBytes data) {
  KeychainAttributes changes;
  changes.set(kSecValueData, std::move(data));
  return changes;
}

class KeychainTest : public ::testing::TestWithParam<KeychainBackend> {
 protected:
  void SetUp() override {
    if (auto reason = testing::keychainBackendSkipReason(GetParam())) GTEST_SKIP() << *reason;
    store_ = std::make_unique<testing::KeychainStoreForTesting>(GetParam(), defaultFileSystem(), container_.path());
    keychain_ = store_->open();
  }

  // The value data of the item the query finds, or the status when none.
  std::variant<int, KeychainBytes> read(const KeychainAttributes& query) {
    KeychainAttributes result;
    int status = keychain_->copyMatching(returningAll(query), &result);
    if (status != kSecSuccess) return status;
    auto data = result.bytes(kSecValueData);
    if (!data) return kSecDecode;
    return *data;
  }

  testing::TemporaryDirectory container_;
  std::unique_ptr<testing::KeychainStoreForTesting> store_;
  std::unique_ptr<Keychain> keychain_;
};

// The value data come back exactly as they went in, whatever the bytes.
TEST_P(KeychainTest, KeepsValueBytesExactly) {
  const KeychainBytes cases[] = {
      {},
      keychainBytesFromText("D2C5A4A7-0B5E-4A3D-9E0C-1F2E3D4C5B6A"),
      {0x00, 0x41, 0x00},
      {0xFF, 0xFE, 0x80, 0xC0},
      keychainBytesFromText("\xC3\xA9t\xC3\xA9 \xF0\x9F\x94\x91"),
      KeychainBytes(5000, 0x5A),
  };
  int n = 0;
  for (const KeychainBytes& data : cases) {
    std::string account = "account" + std::to_string(n++);
    ASSERT_EQ(keychain_->add(Item("svc", account, kSecAttrAccessibleAfterFirstUnlock, data)), kSecSuccess);
    EXPECT_EQ(read(queryFor("svc", account)), (std::variant<int, KeychainBytes>(data))) << account;
  }
}

// A query asking for attributes and data gets the item's class, service,
// account, accessibility and value data, and nothing more.
TEST_P(KeychainTest, ReturnsWhatTheReturnKeysAskFor) {
  KeychainBytes data = keychainBytesFromText("secret");
  ASSERT_EQ(keychain_->add(Item("svc", "acct", kSecAttrAccessibleAfterFirstUnlock, data)), kSecSuccess);

  KeychainAttributes all;
  ASSERT_EQ(keychain_->copyMatching(returningAll(queryFor("svc", "acct")), &all), kSecSuccess);
  EXPECT_EQ(all.text(kSecClass), std::string(kSecClassGenericPassword));
  EXPECT_EQ(all.text(kSecAttrService), "svc");
  EXPECT_EQ(all.text(kSecAttrAccount), "acct");
  EXPECT_EQ(all.text(kSecAttrAccessible), std::string(kSecAttrAccessibleAfterFirstUnlock));
  EXPECT_EQ(all.bytes(kSecValueData), data);
  EXPECT_EQ(all.size(), 5u);

  KeychainAttributes dataOnly;
  KeychainAttributes query = queryFor("svc", "acct");
  query.set(kSecReturnData, true);
  ASSERT_EQ(keychain_->copyMatching(query, &dataOnly), kSecSuccess);
  EXPECT_EQ(dataOnly.size(), 1u);
  EXPECT_EQ(dataOnly.bytes(kSecValueData), data);

  KeychainAttributes nothingAsked;
  EXPECT_EQ(keychain_->copyMatching(queryFor("svc", "acct"), &nothingAsked), kSecSuccess);
  EXPECT_TRUE(nothingAsked.empty());
}

// An add of an item whose class, service and account exist fails with the
// duplicate status and leaves the existing item as it was, whatever the
// accessibility of either.
TEST_P(KeychainTest, DuplicateAddChangesNothing) {
  const std::string_view secondAccessibility[] = {kSecAttrAccessibleAfterFirstUnlock,
                                                  kSecAttrAccessibleWhenUnlocked};
  for (std::string_view accessible : secondAccessibility) {
    std::string account = "acct-" + std::string(accessible);
    ASSERT_EQ(keychain_->add(Item("svc", account, kSecAttrAccessibleAfterFirstUnlock, keychainBytesFromText("first"))),
              kSecSuccess);
    EXPECT_EQ(keychain_->add(Item("svc", account, accessible, keychainBytesFromText("second"))), kSecDuplicateItem);
    EXPECT_EQ(read(queryFor("svc", account, kSecAttrAccessibleAfterFirstUnlock)),
              (std::variant<int, KeychainBytes>(keychainBytesFromText("first"))));
    // The refused item was not stored beside the first one either.
    EXPECT_EQ(read(queryFor("svc", account, kSecAttrAccessibleWhenUnlocked)),
              (std::variant<int, KeychainBytes>(kSecItemNotFound)));
  }
}

// Every call on an item that does not exist says not found and fills no result.
TEST_P(KeychainTest, MissingItemIsNotFound) {
  ASSERT_EQ(keychain_->add(Item("svc", "other", kSecAttrAccessibleAfterFirstUnlock, {1})), kSecSuccess);
  KeychainAttributes result;
  result.set("marker", true);
  EXPECT_EQ(keychain_->copyMatching(returningAll(queryFor("svc", "acct")), &result), kSecItemNotFound);
  EXPECT_TRUE(result.flag("marker").value_or(false));
  EXPECT_EQ(keychain_->update(queryFor("svc", "acct"), dataChange({2})), kSecItemNotFound);
  EXPECT_EQ(keychain_->remove(queryFor("svc", "acct")), kSecItemNotFound);
  EXPECT_EQ(read(queryFor("svc", "other")), (std::variant<int, KeychainBytes>(KeychainBytes{1})));
}

// A query naming an accessibility finds only items with it; one without
// finds the item whatever its accessibility.
TEST_P(KeychainTest, AccessibilityInTheQueryFilters) {
  ASSERT_EQ(keychain_->add(Item("svc", "acct", kSecAttrAccessibleWhenUnlocked, {7})), kSecSuccess);
  struct Case {
    std::optional<std::string_view> accessible;
    std::variant<int, KeychainBytes> expected;
  };
  const Case cases[] = {
      {kSecAttrAccessibleWhenUnlocked, KeychainBytes{7}},
      {kSecAttrAccessibleAfterFirstUnlock, kSecItemNotFound},
      {kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, kSecItemNotFound},
      {std::nullopt, KeychainBytes{7}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(queryFor("svc", "acct", c.accessible)), c.expected) << c.accessible.value_or("(none)");
  }
}

// An update whose query leaves out the accessibility changes the item
// whatever its accessibility, and keeps that accessibility; one that names
// another accessibility finds nothing.
TEST_P(KeychainTest, UpdateWithoutAccessibilityFindsAnyItem) {
  ASSERT_EQ(keychain_->add(Item("svc", "acct", kSecAttrAccessibleWhenUnlocked, keychainBytesFromText("old"))),
            kSecSuccess);
  EXPECT_EQ(keychain_->update(queryFor("svc", "acct", kSecAttrAccessibleAfterFirstUnlock),
                              dataChange(keychainBytesFromText("no"))),
            kSecItemNotFound);
  EXPECT_EQ(keychain_->update(queryFor("svc", "acct"), dataChange(keychainBytesFromText("new"))), kSecSuccess);
  EXPECT_EQ(read(queryFor("svc", "acct", kSecAttrAccessibleWhenUnlocked)),
            (std::variant<int, KeychainBytes>(keychainBytesFromText("new"))));
}

// An update may move an item to another accessibility; it is then found
// under that one only, still one item.
TEST_P(KeychainTest, UpdateChangesAccessibility) {
  ASSERT_EQ(keychain_->add(Item("svc", "acct", kSecAttrAccessibleWhenUnlocked, {1})), kSecSuccess);
  KeychainAttributes changes;
  changes.set(kSecAttrAccessible, std::string(kSecAttrAccessibleAfterFirstUnlock));
  ASSERT_EQ(keychain_->update(queryFor("svc", "acct"), changes), kSecSuccess);
  EXPECT_EQ(read(queryFor("svc", "acct", kSecAttrAccessibleAfterFirstUnlock)),
            (std::variant<int, KeychainBytes>(KeychainBytes{1})));
  EXPECT_EQ(read(queryFor("svc", "acct", kSecAttrAccessibleWhenUnlocked)),
            (std::variant<int, KeychainBytes>(kSecItemNotFound)));
  EXPECT_EQ(keychain_->remove(queryFor("svc", "acct")), kSecSuccess);
  EXPECT_EQ(read(queryFor("svc", "acct")), (std::variant<int, KeychainBytes>(kSecItemNotFound)));
}

// An update that would give two items one identity fails and changes nothing.
TEST_P(KeychainTest, UpdateIntoAnExistingIdentityIsADuplicate) {
  ASSERT_EQ(keychain_->add(Item("svc", "a", kSecAttrAccessibleAfterFirstUnlock, {1})), kSecSuccess);
  ASSERT_EQ(keychain_->add(Item("svc", "b", kSecAttrAccessibleAfterFirstUnlock, {2})), kSecSuccess);
  KeychainAttributes changes;
  changes.set(kSecAttrAccount, std::string("b"));
  EXPECT_EQ(keychain_->update(queryFor("svc", "a"), changes), kSecDuplicateItem);
  EXPECT_EQ(read(queryFor("svc", "a")), (std::variant<int, KeychainBytes>(KeychainBytes{1})));
  EXPECT_EQ(read(queryFor("svc", "b")), (std::variant<int, KeychainBytes>(KeychainBytes{2})));
}

// Items differing in service or account are separate items.
TEST_P(KeychainTest, ServiceAndAccountSeparateItems) {
  ASSERT_EQ(keychain_->add(Item("s1", "a1", kSecAttrAccessibleAfterFirstUnlock, {1})), kSecSuccess);
  ASSERT_EQ(keychain_->add(Item("s1", "a2", kSecAttrAccessibleAfterFirstUnlock, {2})), kSecSuccess);
  ASSERT_EQ(keychain_->add(Item("s2", "a1", kSecAttrAccessibleAfterFirstUnlock, {3})), kSecSuccess);
  EXPECT_EQ(read(queryFor("s1", "a1")), (std::variant<int, KeychainBytes>(KeychainBytes{1})));
  EXPECT_EQ(read(queryFor("s1", "a2")), (std::variant<int, KeychainBytes>(KeychainBytes{2})));
  EXPECT_EQ(read(queryFor("s2", "a1")), (std::variant<int, KeychainBytes>(KeychainBytes{3})));
  ASSERT_EQ(keychain_->update(queryFor("s1", "a2"), dataChange({9})), kSecSuccess);
  EXPECT_EQ(read(queryFor("s1", "a1")), (std::variant<int, KeychainBytes>(KeychainBytes{1})));
  EXPECT_EQ(read(queryFor("s2", "a1")), (std::variant<int, KeychainBytes>(KeychainBytes{3})));
}

// Malformed dictionaries are refused with the parameter status and change nothing.
TEST_P(KeychainTest, MalformedDictionariesAreRefused) {
  KeychainAttributes noClass = Item("svc", "acct", kSecAttrAccessibleAfterFirstUnlock, {1});
  noClass.erase(kSecClass);
  KeychainAttributes otherClass = Item("svc", "acct", kSecAttrAccessibleAfterFirstUnlock, {1});
  otherClass.set(kSecClass, std::string("inet"));
  KeychainAttributes textData = Item("svc", "acct", kSecAttrAccessibleAfterFirstUnlock, {1});
  textData.set(kSecValueData, std::string("text, not bytes"));
  KeychainAttributes unknownKey = Item("svc", "acct", kSecAttrAccessibleAfterFirstUnlock, {1});
  unknownKey.set("labl", std::string("label"));
  KeychainAttributes unknownAccessibility = Item("svc", "acct", "sometimes", {1});
  for (const KeychainAttributes* attributes : {&noClass, &otherClass, &textData, &unknownKey, &unknownAccessibility}) {
    EXPECT_EQ(keychain_->add(*attributes), kSecParam);
    EXPECT_EQ(keychain_->copyMatching(*attributes, nullptr), kSecParam);
  }
  EXPECT_EQ(read(queryFor("svc", "acct")), (std::variant<int, KeychainBytes>(kSecItemNotFound)));

  ASSERT_EQ(keychain_->add(Item("svc", "acct", kSecAttrAccessibleAfterFirstUnlock, {1})), kSecSuccess);
  KeychainAttributes classChange;
  classChange.set(kSecClass, std::string(kSecClassGenericPassword));
  KeychainAttributes returnChange;
  returnChange.set(kSecReturnData, true);
  EXPECT_EQ(keychain_->update(queryFor("svc", "acct"), classChange), kSecParam);
  EXPECT_EQ(keychain_->update(queryFor("svc", "acct"), returnChange), kSecParam);
}

// A keychain opened afresh on the same store (a restarted process) finds the items.
TEST_P(KeychainTest, ItemsOutliveTheKeychainObject) {
  ASSERT_EQ(keychain_->add(Item("svc", "acct", kSecAttrAccessibleAfterFirstUnlock, {4, 2})), kSecSuccess);
  keychain_ = store_->open();
  EXPECT_EQ(read(queryFor("svc", "acct")), (std::variant<int, KeychainBytes>(KeychainBytes{4, 2})));
}

INSTANTIATE_TEST_SUITE_P(Backends, KeychainTest,
                         ::testing::ValuesIn(testing::kKeychainBackends), testing::KeychainBackendParamName());

// ---- the file backend's own behaviour ----------------------------------------

class FileKeychainTest : public ::testing::Test {
 protected:
  std::string path() const { return container_.path() + "/Library/Keychains/keychain.json"; }

  testing::TemporaryDirectory container_;
};

// The file is made 0600 in a 0700 directory, and holds the value base64-encoded.
TEST_F(FileKeychainTest, FileIsPrivateAndInItsForm) {
  auto keychain = newFileKeychain(defaultFileSystem(), path());
  ASSERT_EQ(keychain->add(Item("deviceUID", "deviceUID", kSecAttrAccessibleAfterFirstUnlock,
                               keychainBytesFromText("ABC"))),
            kSecSuccess);
  struct stat fileStat {};
  struct stat dirStat {};
  ASSERT_EQ(stat(path().c_str(), &fileStat), 0);
  ASSERT_EQ(stat((container_.path() + "/Library/Keychains").c_str(), &dirStat), 0);
  EXPECT_EQ(fileStat.st_mode & 0777, 0600u);
  EXPECT_EQ(dirStat.st_mode & 0777, 0700u);

  auto text = defaultFileSystem().readFile(path());
  ASSERT_TRUE(text.ok() && text.value());
  boost::json::value root = boost::json::parse(*text.value());
  const boost::json::value& item = root.at("items").at(0);
  EXPECT_EQ(item.at("class"), "genp");
  EXPECT_EQ(item.at("svce"), "deviceUID");
  EXPECT_EQ(item.at("acct"), "deviceUID");
  EXPECT_EQ(item.at("pdmn"), "ck");
  EXPECT_EQ(item.at("v_Data"), "QUJD");
}

// A file written by another writer (escapes, other member order) is read.
TEST_F(FileKeychainTest, ReadsAFileOfAnotherWriter) {
  ASSERT_TRUE(defaultFileSystem().createDirectories(container_.path() + "/Library/Keychains", 0700).ok());
  ASSERT_TRUE(defaultFileSystem()
                  .writeFileAtomically(
                      path(),
      R"({ "items" : [ { "v_Data" : "AP8=", "pdmn" : "ak", "acct" : "a\/b", "svce" : "\u0073vc", "class" : "genp" } ] })",
                      0600)
                  .ok());
  auto keychain = newFileKeychain(defaultFileSystem(), path());
  KeychainAttributes result;
  ASSERT_EQ(keychain->copyMatching(returningAll(queryFor("svc", "a/b", kSecAttrAccessibleWhenUnlocked)), &result),
            kSecSuccess);
  EXPECT_EQ(result.bytes(kSecValueData), (KeychainBytes{0x00, 0xFF}));
}

// The value data's text is read as the file has always been read: the
// set of texts taken (with their bytes) and refused is pinned here, odd
// corners included ('=' inside a group reads as zero bits; trailing line
// ends and '-' are ignored), since the coder under it skips what it does
// not know.
TEST_F(FileKeychainTest, ValueDataTextsTakenAndRefused) {
  struct Case {
    std::string text;
    std::optional<KeychainBytes> bytes;  // none: the file is refused
  };
  const Case cases[] = {
      {"", KeychainBytes{}},
      {"QUJD", KeychainBytes{0x41, 0x42, 0x43}},
      {"QUI=", KeychainBytes{0x41, 0x42}},
      {"QQ==", KeychainBytes{0x41}},
      {"YR==", KeychainBytes{0x61}},  // bits beyond the last byte dropped
      {"QUJDRA==", KeychainBytes{0x41, 0x42, 0x43, 0x44}},
      {"  QUJD  ", KeychainBytes{0x41, 0x42, 0x43}},    // spaces at either end
      {" QUJD   ", KeychainBytes{0x41, 0x42, 0x43}},
      {"QUJD\t\t\t\t", KeychainBytes{0x41, 0x42, 0x43}},
      {"QUJD\r\n\r\n", KeychainBytes{0x41, 0x42, 0x43}},
      {"QUJD----", KeychainBytes{0x41, 0x42, 0x43}},
      {"    ", KeychainBytes{}},
      {"Q=JD", KeychainBytes{0x40, 0x02, 0x43}},          // '=' inside: zero bits
      {"QUJ=QUJD", KeychainBytes{0x41, 0x42, 0x40, 0x41, 0x42, 0x43}},
      {"====", KeychainBytes{0x00}},
      {"QQ==\n\n\n\n", KeychainBytes{0x41, 0x00, 0x00}},  // padding counted at the text's end only
      {"QQ", std::nullopt},                               // a length not a multiple of four
      {"QUJD\n", std::nullopt},
      {"QUJD-", std::nullopt},
      {"QUJDQ\n\n\n", std::nullopt},                     // what is left is not whole groups
      {"\tQUJ", std::nullopt},
      {"-QUJ", std::nullopt},                             // '-' only at the end
      {"QU D", std::nullopt},                             // white space inside
      {"QUJ\f", std::nullopt},
      {"QUJ*", std::nullopt},
      {std::string("QUJ\0", 4), std::nullopt},
      {"QU\xC3\xA9", std::nullopt},
      {"QU-_", std::nullopt},                             // not the URL alphabet
      {"%%%%", std::nullopt},
  };
  ASSERT_TRUE(defaultFileSystem().createDirectories(container_.path() + "/Library/Keychains", 0700).ok());
  for (const Case& c : cases) {
    boost::json::object item{{"class", "genp"}, {"svce", "s"}, {"acct", "a"}, {"pdmn", "ck"}, {"v_Data", c.text}};
    const std::string contents = boost::json::serialize(boost::json::object{{"items", boost::json::array{item}}});
    ASSERT_TRUE(defaultFileSystem().writeFileAtomically(path(), contents, 0600).ok());
    auto keychain = newFileKeychain(defaultFileSystem(), path());
    KeychainAttributes result;
    const int status = keychain->copyMatching(returningAll(queryFor("s", "a")), &result);
    if (c.bytes) {
      ASSERT_EQ(status, kSecSuccess) << contents;
      EXPECT_EQ(result.bytes(kSecValueData), c.bytes) << contents;
    } else {
      EXPECT_EQ(status, kSecDecode) << contents;
    }
  }
}

// The value data are written as padded Base64 without line breaks, the form
// every earlier file has.
TEST_F(FileKeychainTest, ValueDataTextIsPaddedBase64) {
  KeychainBytes everyByte(256);
  for (size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = static_cast<uint8_t>(i);
  const std::pair<KeychainBytes, std::string> cases[] = {
      {{}, ""},
      {{0x41}, "QQ=="},
      {{0x41, 0x42}, "QUI="},
      {{0x00, 0xFF}, "AP8="},
      {{0xFB, 0xFF, 0xBF}, "+/+/"},
      {everyByte,
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJT"
       "VFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaan"
       "qKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7"
       "/P3+/w=="},
  };
  for (const auto& [bytes, text] : cases) {
    std::filesystem::remove(path());
    auto keychain = newFileKeychain(defaultFileSystem(), path());
    ASSERT_EQ(keychain->add(Item("s", "a", kSecAttrAccessibleAfterFirstUnlock, bytes)), kSecSuccess);
    auto written = defaultFileSystem().readFile(path());
    ASSERT_TRUE(written.ok() && written.value());
    const boost::json::value root = boost::json::parse(*written.value());
    EXPECT_EQ(std::string(root.at("items").at(0).at("v_Data").as_string()), text) << text;
  }
}

// A file that is not in the keychain's form is reported and never overwritten.
TEST_F(FileKeychainTest, UndecodableFileIsLeftAlone) {
  const std::string damaged[] = {"not json", "[]", R"({"items":[{"class":"genp"}]})",
                                 R"({"items":[{"class":"genp","svce":"s","acct":"a","pdmn":"ck","v_Data":"%%%%"}]})"};
  ASSERT_TRUE(defaultFileSystem().createDirectories(container_.path() + "/Library/Keychains", 0700).ok());
  for (const std::string& contents : damaged) {
    ASSERT_TRUE(defaultFileSystem().writeFileAtomically(path(), contents, 0600).ok());
    auto keychain = newFileKeychain(defaultFileSystem(), path());
    EXPECT_EQ(keychain->copyMatching(returningAll(queryFor("s", "a")), nullptr), kSecDecode) << contents;
    EXPECT_EQ(keychain->add(Item("s", "a", kSecAttrAccessibleAfterFirstUnlock, {1})), kSecDecode) << contents;
    EXPECT_EQ(keychain->update(queryFor("s", "a"), dataChange({1})), kSecDecode) << contents;
    auto after = defaultFileSystem().readFile(path());
    ASSERT_TRUE(after.ok() && after.value());
    EXPECT_EQ(*after.value(), contents);
  }
}

// A failed write reports an I/O status and keeps the earlier items.
TEST_F(FileKeychainTest, FailedWriteKeepsTheOldFile) {
  testing::FaultInjectingFileSystem fs(defaultFileSystem());
  auto keychain = newFileKeychain(fs, path());
  ASSERT_EQ(keychain->add(Item("s", "a", kSecAttrAccessibleAfterFirstUnlock, {1})), kSecSuccess);
  fs.failNext(FsOp::Rename, ENOSPC);
  EXPECT_EQ(keychain->update(queryFor("s", "a"), dataChange({2})), kSecIO);
  EXPECT_EQ(keychain->add(Item("s", "b", kSecAttrAccessibleAfterFirstUnlock, {3})), kSecSuccess);
  KeychainAttributes result;
  ASSERT_EQ(keychain->copyMatching(returningAll(queryFor("s", "a")), &result), kSecSuccess);
  EXPECT_EQ(result.bytes(kSecValueData), KeychainBytes{1});
}

// Keychains of two "processes" adding at once lose none of each other's items.
TEST_F(FileKeychainTest, ConcurrentWritersLoseNothing) {
  constexpr int kItemsPerWriter = 25;
  auto writer = [&](std::string account) {
    auto keychain = newFileKeychain(defaultFileSystem(), path());
    for (int i = 0; i < kItemsPerWriter; ++i) {
      EXPECT_EQ(keychain->add(Item("s", account + std::to_string(i), kSecAttrAccessibleAfterFirstUnlock, {1})),
                kSecSuccess);
    }
  };
  std::thread first(writer, "first");
  std::thread second(writer, "second");
  first.join();
  second.join();
  auto keychain = newFileKeychain(defaultFileSystem(), path());
  for (const char* account : {"first", "second"}) {
    for (int i = 0; i < kItemsPerWriter; ++i) {
      EXPECT_EQ(keychain->copyMatching(queryFor("s", account + std::to_string(i)), nullptr), kSecSuccess);
    }
  }
}

// ---- the Secret Service backend's own behaviour ----------------------------------

// Items of one access group are not seen from another.
TEST(SecretServiceKeychainTest, AccessGroupsAreApart) {
  if (auto reason = testing::keychainBackendSkipReason(KeychainBackend::SecretService)) GTEST_SKIP() << *reason;
  testing::TemporaryDirectory container;
  testing::KeychainStoreForTesting a(KeychainBackend::SecretService, defaultFileSystem(), container.path());
  testing::KeychainStoreForTesting b(KeychainBackend::SecretService, defaultFileSystem(), container.path());
  ASSERT_EQ(a.open()->add(Item("s", "a", kSecAttrAccessibleAfterFirstUnlock, {1})), kSecSuccess);
  EXPECT_EQ(b.open()->copyMatching(queryFor("s", "a"), nullptr), kSecItemNotFound);
  EXPECT_EQ(b.open()->add(Item("s", "a", kSecAttrAccessibleAfterFirstUnlock, {2})), kSecSuccess);
  EXPECT_EQ(a.open()->copyMatching(queryFor("s", "a"), nullptr), kSecSuccess);
}

// The attribute dictionary keeps the order in which keys were first set.
TEST(KeychainAttributesTest, KeepsFirstSetOrder) {
  KeychainAttributes attributes;
  attributes.set("b", true);
  attributes.set("a", std::string("x"));
  attributes.set("b", false);
  attributes.set("c", KeychainBytes{1});
  ASSERT_EQ(attributes.size(), 3u);
  EXPECT_EQ(attributes.entries()[0].first, "b");
  EXPECT_EQ(attributes.entries()[1].first, "a");
  EXPECT_EQ(attributes.entries()[2].first, "c");
  EXPECT_EQ(attributes.flag("b"), false);
  EXPECT_EQ(attributes.text("b"), std::nullopt);
  attributes.erase("a");
  EXPECT_FALSE(attributes.contains("a"));
  EXPECT_EQ(attributes.size(), 2u);
}

}  // namespace
}  // namespace quorin
