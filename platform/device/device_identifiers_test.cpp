#include "platform/device/device_identifiers.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "testing/device_testing.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

// The form UUIDString gives: 36 characters, upper-case hexadecimal digits in
// groups of 8-4-4-4-12, version 4 and the RFC 4122 variant.
void expectVersion4UuidText(const std::string& text) {
  ASSERT_TRUE(isUuidText(text)) << text;
  for (char c : text) EXPECT_FALSE(c >= 'a' && c <= 'f') << text;
  EXPECT_EQ(text[14], '4') << text;
  EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
}

// "none" and UUIDs in either case are accepted (kept upper-case); anything
// else gives a message saying what is expected and naming the bad argument.
TEST(VendorIdSettingTest, ParsesNoneAndUuids) {
  struct Case {
    std::string argument;
    std::optional<VendorIdSetting> expected;
  };
  const Case cases[] = {
      {"none", VendorIdSetting{VendorIdSetting::Kind::None, ""}},
      {"39D16DA9-3F15-4812-B422-8030F8AAD33C", VendorIdSetting{VendorIdSetting::Kind::Explicit,
                                                               "39D16DA9-3F15-4812-B422-8030F8AAD33C"}},
      {"39d16da9-3f15-4812-b422-8030f8aad33c", VendorIdSetting{VendorIdSetting::Kind::Explicit,
                                                               "39D16DA9-3F15-4812-B422-8030F8AAD33C"}},
      {"", std::nullopt},
      {"NONE", std::nullopt},
      {"39D16DA93F154812B4228030F8AAD33C", std::nullopt},
      {"{39D16DA9-3F15-4812-B422-8030F8AAD33C}", std::nullopt},
      {"39D16DA9-3F15-4812-B422-8030F8AAD33C0", std::nullopt},
      {"39D16DA9-3F15-4812-B422-8030F8AAD33", std::nullopt},
      {"G9D16DA9-3F15-4812-B422-8030F8AAD33C", std::nullopt},
      {"39D16DA9-3F154-812-B422-8030F8AAD33C", std::nullopt},
  };
  for (const Case& c : cases) {
    VendorIdParseResult result = parseVendorIdSetting(c.argument);
    EXPECT_EQ(result.setting, c.expected) << c.argument;
    if (!c.expected) {
      EXPECT_NE(result.errorMessage.find("UUID"), std::string::npos) << c.argument;
      EXPECT_NE(result.errorMessage.find("\"" + c.argument + "\""), std::string::npos) << c.argument;
    }
  }
}

// An explicit setting gives its UUID; "none" gives nothing.
TEST(DeviceIdentifiersTest, ExplicitAndNoneSettings) {
  auto explicitIds = newDeviceIdentifiers(*parseVendorIdSetting("39d16da9-3f15-4812-b422-8030f8aad33c").setting,
                                          "com.acme.app");
  EXPECT_EQ(explicitIds->identifierForVendor(), "39D16DA9-3F15-4812-B422-8030F8AAD33C");
  auto none = newDeviceIdentifiers(*parseVendorIdSetting("none").setting, "com.acme.app");
  EXPECT_EQ(none->identifierForVendor(), std::nullopt);
}

class DerivedVendorIdTest : public ::testing::Test {
 protected:
  // A machine id file with `contents`; returns its path.
  std::string machineIdFile(const std::string& contents) {
    std::string path = directory_.path() + "/machine-id-" + std::to_string(files_++);
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  std::optional<std::string> derived(const std::string& bundleIdentifier, const std::string& machineIdPath) {
    return newDeviceIdentifiers(VendorIdSetting{}, bundleIdentifier, machineIdPath)->identifierForVendor();
  }

  testing::TemporaryDirectory directory_;
  int files_ = 0;
};

constexpr const char* kMachineId = "0123456789abcdef0123456789abcdef";

// The derivation is pinned (HMAC-SHA256 keyed by the machine id over the first
// 16 bytes of SHA-256 of "com.acme", marked version 4): a vendor identifier
// must not change between builds. The value was computed independently.
TEST_F(DerivedVendorIdTest, DerivationIsPinned) {
  EXPECT_EQ(derived("com.acme.app", machineIdFile(std::string(kMachineId).append("\n"))),
            "39D16DA9-3F15-4812-B422-8030F8AAD33C");
}

// Two apps of one vendor get one identifier; another vendor or another
// machine gets another; the machine id's spacing does not matter.
TEST_F(DerivedVendorIdTest, SameForAVendorDifferentOtherwise) {
  std::string machine = machineIdFile(kMachineId);
  std::string otherMachine = machineIdFile("fedcba9876543210fedcba9876543210\n");
  auto acme = derived("com.acme.app", machine);
  ASSERT_TRUE(acme.has_value());
  expectVersion4UuidText(*acme);
  EXPECT_EQ(derived("com.acme.otherapp", machine), acme);
  EXPECT_EQ(derived("com.acme.app", machineIdFile(std::string("  ").append(kMachineId).append(" \r\n"))), acme);
  EXPECT_EQ(derived("com.acme.app", machine), acme);
  EXPECT_NE(derived("com.other.app", machine), acme);
  EXPECT_NE(derived("com.acme.app.extension", machine), acme);
  EXPECT_NE(derived("com.acme.app", otherMachine), acme);
  // Without a dot the whole identifier is the vendor.
  EXPECT_EQ(derived("com", machine), derived("com.acme", machine));
  EXPECT_NE(derived("acme", machine), acme);
}

// The identifier is no visible function of the machine id alone.
TEST_F(DerivedVendorIdTest, RevealsNothingOfTheMachineId) {
  auto id = derived("com.acme.app", machineIdFile(kMachineId));
  ASSERT_TRUE(id.has_value());
  std::string digits;
  for (char c : *id) {
    if (c != '-') digits.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  EXPECT_EQ(std::string(kMachineId).find(digits.substr(0, 8)), std::string::npos);
}

// Without a machine id (no file, an empty one, only spaces) there is no vendor identifier.
TEST_F(DerivedVendorIdTest, AbsentWithoutMachineId) {
  EXPECT_EQ(derived("com.acme.app", directory_.path() + "/missing"), std::nullopt);
  EXPECT_EQ(derived("com.acme.app", machineIdFile("")), std::nullopt);
  EXPECT_EQ(derived("com.acme.app", machineIdFile(" \n\t\n")), std::nullopt);
  EXPECT_EQ(derived("com.acme.app", directory_.path()), std::nullopt);
}

// Random UUIDs are version 4 in canonical upper-case text, and do not repeat.
TEST(RandomUuidTest, FreshVersion4Texts) {
  auto identifiers = newDeviceIdentifiers(VendorIdSetting{VendorIdSetting::Kind::None, ""}, "com.acme.app");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string uuid = identifiers->newRandomUUID();
    expectVersion4UuidText(uuid);
    EXPECT_TRUE(seen.insert(uuid).second) << uuid;
  }
}

}  // namespace
}  // namespace quorin
