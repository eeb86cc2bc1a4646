// The key-value store and the files it finds on disk: value files in each
// encoding, byte-order marks, value files that vanished or cannot be read,
// the value cache and memory warnings, manifests it cannot use, and members
// of other kinds.

#include "modules/key_value_store/kv_store.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/notification_hub.h"
#include "modules/key_value_store/kv_store_format.h"
#include "testing/kv_store_fixture.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::list;
using testing::oneEntry;
using testing::put;
using testing::repeat;
using testing::slurp;
using testing::startsWith;
using testing::KvStoreTest;
using testing::LogLine;

struct EncodingCase {
  const char* name;
  std::string bytes;
  const char* expectedValue;      // nullptr: no value
  const char* messageStart;       // nullptr: no error
};

class KvStoreEncodingTest : public KvStoreTest, public ::testing::WithParamInterface<EncodingCase> {};

// A value file's byte-order mark decides: UTF-8 is read without it, UTF-16 and UTF-32
// are refused with their encoding number, bytes that are not UTF-8 are a read failure.
TEST_P(KvStoreEncodingTest, ValueFile) {
  const EncodingCase& c = GetParam();
  fs::create_directories(directory);
  put(manifestPath(), R"({"k":null})");
  put(valuePath("k"), c.bytes);
  auto store = makeStore();
  json::array reply = store->getMany(list(R"(["k"])"));
  json::value value = reply[1].as_array()[0].as_array()[1];
  if (c.expectedValue) {
    EXPECT_EQ(value, json::value(c.expectedValue));
  } else {
    EXPECT_TRUE(value.is_null());
  }
  if (c.messageStart) {
    ASSERT_TRUE(reply[0].is_array()) << reply;
    const json::object& error = reply[0].as_array().at(0).as_object();
    EXPECT_TRUE(startsWith(error, c.messageStart)) << error;
    EXPECT_EQ(error.at("key"), "k");
    EXPECT_EQ(store->listKeys()[1], list(R"(["k"])"));  // the key stays
  } else {
    EXPECT_TRUE(reply[0].is_null()) << reply;
  }
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    Marks, KvStoreEncodingTest,
    ::testing::Values(
        EncodingCase{"Utf8", "plain \u00e9", "plain \u00e9", nullptr},
        EncodingCase{"Utf8Bom", "\xEF\xBB\xBFwith mark", "with mark", nullptr},
        EncodingCase{"Utf16Le", "\xFF\xFEh\0i\0"s, nullptr, "Incorrect encoding of storage file: 10"},
        EncodingCase{"Utf16Be", "\xFE\xFF\0h\0i"s, nullptr, "Incorrect encoding of storage file: 10"},
        EncodingCase{"Utf32Le", "\xFF\xFE\0\0h\0\0\0"s, nullptr, "Incorrect encoding of storage file: 2348810496"},
        EncodingCase{"Utf32Be", "\0\0\xFE\xFF\0\0\0h"s, nullptr, "Incorrect encoding of storage file: 2348810496"},
        EncodingCase{"NotUtf8", "caf\xE9", nullptr, "Failed to read storage file.Error Domain=NSCocoaErrorDomain Code=261"}),
    [](const auto& param) { return std::string(param.param.name); });

// A manifest with a UTF-8 mark is read; one with a UTF-16 mark is unusable.
TEST_F(KvStoreTest, ManifestByteOrderMarks) {
  fs::create_directories(directory);
  put(manifestPath(), "\xEF\xBB\xBF{\"k\":\"v\"}");
  EXPECT_EQ(get(*makeStore(), "k"), json::value("v"));

  // Not UTF-8: as a manifest that does not parse, the store starts empty.
  put(manifestPath(), "\xFF\xFE{\0}\0"s);
  EXPECT_EQ(makeStore()->listKeys(), list("[null,[]]"));
  EXPECT_TRUE(logged(LogLevel::Warning, "Failed to parse manifest - creating new one.\n\n{\"message\":\"Incorrect encoding"));
}

// A value file that has vanished makes its key disappear, from memory at once and
// from the manifest file at its next write.
TEST_F(KvStoreTest, VanishedValueFileDropsKey) {
  auto store = makeStore();
  ASSERT_TRUE(store->setMany(oneEntry("f", std::string(2000, 'f'))).at(0).is_null());
  state->valueCache().clear();
  fs::remove(valuePath("f"));
  EXPECT_EQ(store->getMany(list(R"(["f"])")), list(R"([null,[["f",null]]])"));
  EXPECT_EQ(store->listKeys()[1], json::array());
  EXPECT_TRUE(manifestOnDisk().contains("f"));
  ASSERT_TRUE(store->setMany(list(R"([["other","x"]])")).at(0).is_null());
  EXPECT_FALSE(manifestOnDisk().contains("f"));
}

// A value file that cannot be read gives null and the error; the key stays.
TEST_F(KvStoreTest, UnreadableValueFileKeepsKey) {
  auto store = makeStore();
  ASSERT_TRUE(store->setMany(oneEntry("f", std::string(2000, 'f'))).at(0).is_null());
  state->valueCache().clear();
  faulty.failNextOnPath(FsOp::Read, EIO, kvformat::valueFileName("f").value());
  json::array reply = store->getMany(list(R"(["f"])"));
  EXPECT_TRUE(reply[1].as_array()[0].as_array()[1].is_null());
  EXPECT_EQ(reply[0].as_array().at(0).at("key"), "f");
  EXPECT_EQ(get(*store, "f"), json::value(json::string(std::string(2000, 'f'))));
}

// File values are read once and then served from the variant's cache, with their
// UTF-16 length as cost; a memory warning empties it.
TEST_F(KvStoreTest, ValueCacheServesFileValuesUntilMemoryWarning) {
  const std::string value = repeat("\U0001F600", 700);  // 1400 code units
  {
    auto writer = makeStore();
    ASSERT_TRUE(writer->setMany(oneEntry("f", json::string(value))).at(0).is_null());
  }
  state->valueCache().clear();
  auto store = makeStore();
  const std::string name = kvformat::valueFileName("f").value();
  EXPECT_EQ(get(*store, "f"), json::value(json::string(value)));
  EXPECT_EQ(get(*store, "f"), json::value(json::string(value)));
  EXPECT_EQ(faulty.callCount(FsOp::Open, "/" + name), 1);
  EXPECT_EQ(state->valueCache().totalCost(), 1400u);

  hub.post(kMemoryWarningNotification);
  EXPECT_EQ(state->valueCache().size(), 0u);
  EXPECT_EQ(get(*store, "f"), json::value(json::string(value)));
  EXPECT_EQ(faulty.callCount(FsOp::Open, "/" + name), 2);
}

// The memory warning empties the cache of every variant state of the hub.
TEST_F(KvStoreTest, MemoryWarningEmptiesBothVariants) {
  auto other = testing::newStoreVariantState(&hub);
  state->valueCache().put("a", "A", 1);
  other->valueCache().put("b", "B", 1);
  hub.post(kMemoryWarningNotification);
  EXPECT_EQ(state->valueCache().size(), 0u);
  EXPECT_EQ(other->valueCache().size(), 0u);
}

// Invalidation drops the in-memory manifest only: the disk is untouched, the next
// operation reloads the manifest, and the cache keeps its entries.
TEST_F(KvStoreTest, InvalidationKeepsDiskAndCache) {
  auto store = makeStore();
  ASSERT_TRUE(store->setMany(json::array{json::array{"f", std::string(2000, 'f')}, json::array{"s", "v"}})
                  .at(0)
                  .is_null());
  const std::string manifestBefore = slurp(manifestPath());
  faulty.resetCounts();
  store->invalidate();
  EXPECT_EQ(faulty.callCount(FsOp::Rename) + faulty.callCount(FsOp::Unlink) + faulty.callCount(FsOp::Open), 0);
  EXPECT_EQ(slurp(manifestPath()), manifestBefore);
  EXPECT_EQ(state->valueCache().size(), 1u);

  put(manifestPath(), R"({"s":"changed on disk","f":null})");
  EXPECT_EQ(get(*store, "s"), json::value("changed on disk"));
  EXPECT_EQ(get(*store, "f"), json::value(json::string(std::string(2000, 'f'))));
  const std::string valueFile = valuePath("f");
  EXPECT_EQ(faulty.callCount(FsOp::Open, valueFile), 0);
}

struct ManifestLogCase {
  const char* name;
  StoreVariant variant;
  const char* manifest;  // nullptr: no manifest file
  std::optional<LogLevel> level;
  const char* message;
};

class KvStoreManifestLogTest : public KvStoreTest, public ::testing::WithParamInterface<ManifestLogCase> {};

// Each variant logs its own line for an invalid or missing manifest and starts empty;
// the first change replaces the file.
TEST_P(KvStoreManifestLogTest, LogsAndStartsEmpty) {
  const ManifestLogCase& c = GetParam();
  if (c.manifest) {
    fs::create_directories(directory);
    put(manifestPath(), c.manifest);
  }
  auto store = makeStore(c.variant);
  EXPECT_EQ(store->listKeys(), list("[null,[]]"));
  std::vector<LogLine> lines;
  for (const LogLine& line : logs()) {
    if (!line.isSystemLog) lines.push_back(line);
  }
  if (c.level) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, *c.level);
    EXPECT_EQ(lines[0].message.rfind(c.message, 0), 0u) << lines[0].message;
  } else {
    EXPECT_TRUE(lines.empty());
  }
  ASSERT_TRUE(store->setMany(list(R"([["n","1"]])")).at(0).is_null());
  EXPECT_EQ(manifestOnDisk(), json::parse(R"({"n":"1"})").as_object());
}

INSTANTIATE_TEST_SUITE_P(
    Variants, KvStoreManifestLogTest,
    ::testing::Values(
        ManifestLogCase{"PrimaryInvalid", StoreVariant::Primary, "{not json", LogLevel::Error,
                        "Failed to parse manifest - creating a new one.\n\nError Domain=NSCocoaErrorDomain Code=3840 "},
        ManifestLogCase{"LegacyInvalid", StoreVariant::Legacy, "{not json", LogLevel::Warning,
                        "Failed to parse manifest - creating new one.\n\nError Domain=NSCocoaErrorDomain Code=3840 "},
        ManifestLogCase{"PrimaryNotAnObject", StoreVariant::Primary, "[\"a\"]", LogLevel::Error,
                        "Failed to parse manifest - creating a new one.\n\n"},
        ManifestLogCase{"PrimaryMissing", StoreVariant::Primary, nullptr, LogLevel::Trace,
                        "Manifest does not exist - creating a new one.\n\n(null)"},
        ManifestLogCase{"LegacyMissing", StoreVariant::Legacy, nullptr, std::nullopt, ""}),
    [](const auto& param) { return std::string(param.param.name); });

// Members that are neither text nor null are not stored values.
TEST_F(KvStoreTest, ManifestMembersOfOtherKindsAreIgnored) {
  fs::create_directories(directory);
  put(manifestPath(), R"({"s":"v","n":5,"o":{"x":1},"f":null})");
  put(valuePath("f"), std::string(1500, 'f'));
  auto store = makeStore();
  EXPECT_EQ(store->getMany(list(R"(["s","n","o"])")), list(R"([null,[["s","v"],["n",null],["o",null]]])"));
  json::array keys = store->listKeys()[1].as_array();
  EXPECT_EQ(keys.size(), 2u);
}

}  // namespace
}  // namespace quorin
