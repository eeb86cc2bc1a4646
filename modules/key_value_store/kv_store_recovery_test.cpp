// What a store finds after a crash or on a damaged disk: leftovers of
// interrupted writes, a clearAll cut short, an unusable manifest, a value
// file that could not be written.

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "platform/files/damaged_file.h"
#include "modules/key_value_store/kv_store.h"
#include "testing/crash_simulating_file_system.h"
#include "testing/kv_store_fixture.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::KvStoreTest;
using testing::list;
using testing::oneEntry;
using testing::put;
using testing::slurp;
using testing::startsWith;

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Set-up removes the temporary files of interrupted atomic writes and a
// directory that clearAll renamed and did not delete; names that only look
// alike stay.
TEST_F(KvStoreTest, SetUpRemovesWhatInterruptedWritesLeft) {
  struct NameCase {
    std::string name;
    bool removed;
  };
  const std::vector<NameCase> cases = {
      {".manifest.json.tmp-123-0", true},
      {"." + kvformat::valueFileName("k").value() + ".tmp-99999-17", true},
      {".x.tmp-1-2", true},
      {"manifest.json.tmp-1-2", false},  // not hidden: not written by an atomic write
      {".x.tmp-1", false},               // no counter
      {".x.tmp-1-", false},
      {".x.tmp-a-2", false},
      {".tmp-1-2", false},  // no name before the marker
      {".hidden", false},
  };
  fs::create_directories(directory);
  put(manifestPath(), R"({"k":"v"})");
  for (const NameCase& c : cases) put(directory + "/" + c.name, "partial");
  const std::string cleared = kvformat::clearedDirectoryOf(directory);
  EXPECT_EQ(cleared, fs::path(directory).parent_path().string() + "/.KeyValueStore_V1.cleared");
  fs::create_directories(cleared + "/sub");
  put(cleared + "/manifest.json", R"({"old":"x"})");

  auto store = makeStore();
  EXPECT_EQ(get(*store, "k"), json::value("v"));
  for (const NameCase& c : cases) {
    EXPECT_EQ(fs::exists(directory + "/" + c.name), !c.removed) << c.name;
    EXPECT_EQ(kvformat::isInterruptedWriteName(c.name), c.removed) << c.name;
  }
  EXPECT_FALSE(fs::exists(cleared));
}

// clearAll cut at every call, the disk then put back to what was durable:
// the store comes back whole or empty, and set-up removes what is left.
TEST_F(KvStoreTest, ClearAllCutAtEveryCallLeavesAllOrNothing) {
  const json::array entries = json::array{json::array{"a", "1"}, json::array{"b", std::string(3000, 'b')},
                                          json::array{"c", std::string(2000, 'c')}};
  bool completed = false;
  for (int calls = 0; calls < 200 && !completed; ++calls) {
    {
      fs::remove_all(fs::path(directory).parent_path());
      ASSERT_TRUE(freshStore(*posix, directory)->setMany(entries).at(0).is_null());
    }
    testing::CrashSimulatingFileSystem crashing(*posix);
    {
      auto store = freshStore(crashing, directory);
      crashing.cutPowerAfter(calls);
      // A call that still gets through after it: the cut did not come during clearAll.
      completed = store->clearAll().at(0).is_null() && crashing.stat(directory).ok();
    }
    // The fake makes and removes directories at once: once clearAll has
    // removed the renamed directory, the file removals not yet synced in it
    // cannot be put back. That directory is no store either way.
    Status restored = crashing.restoreDurableState();
    if (!restored.ok()) {
      const std::string description = restored.error().description();
      ASSERT_NE(description.find("/.KeyValueStore_V1.cleared/"), std::string::npos)
          << "cut after " << calls << ": " << description;
      ASSERT_FALSE(fs::exists(kvformat::clearedDirectoryOf(directory)));
    }

    auto restarted = freshStore(*posix, directory);
    json::array keys = restarted->listKeys();
    ASSERT_TRUE(keys[0].is_null()) << keys;
    if (keys[1].as_array().empty()) {
      EXPECT_EQ(namesIn(directory), std::vector<std::string>{}) << "cut after " << calls;
    } else {
      EXPECT_EQ(restarted->getMany(list(R"(["a","b","c"])")).at(1),
                json::array({json::array{"a", "1"}, json::array{"b", std::string(3000, 'b')},
                             json::array{"c", std::string(2000, 'c')}}))
          << "cut after " << calls;
    }
    EXPECT_FALSE(fs::exists(kvformat::clearedDirectoryOf(directory))) << "cut after " << calls;
  }
  EXPECT_TRUE(completed);
}

struct DamagedCase {
  const char* name;
  std::string bytes;
};

class KvStoreDamagedManifestTest : public KvStoreTest, public ::testing::WithParamInterface<DamagedCase> {};

// A manifest that cannot be used is kept: the store starts empty, and the
// first write renames the file aside (logging where) before it writes a new
// one. Later writes leave the kept file alone.
TEST_P(KvStoreDamagedManifestTest, IsKeptAsideAtTheFirstWrite) {
  const DamagedCase& c = GetParam();
  fs::create_directories(directory);
  put(manifestPath(), c.bytes);
  auto store = makeStore(StoreVariant::Primary);
  EXPECT_EQ(store->listKeys(), list("[null,[]]"));
  EXPECT_TRUE(logged(LogLevel::Error, "Failed to parse manifest - creating a new one.\n\n"));
  EXPECT_EQ(get(*store, "k"), json::value(nullptr));
  EXPECT_EQ(slurp(manifestPath()), c.bytes);  // reads leave it in place

  ASSERT_TRUE(store->setMany(list(R"([["n","1"]])")).at(0).is_null());
  ASSERT_TRUE(store->setMany(list(R"([["m","2"]])")).at(0).is_null());
  EXPECT_EQ(manifestOnDisk(), json::parse(R"({"n":"1","m":"2"})").as_object());
  std::vector<std::string> kept;
  for (const std::string& name : namesIn(directory)) {
    if (name.rfind("manifest.json.damaged-", 0) == 0) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].size(), std::string("manifest.json.damaged-20261216T174501Z").size()) << kept[0];
  EXPECT_EQ(slurp(directory + "/" + kept[0]), c.bytes);
  EXPECT_TRUE(logged(LogLevel::Error, "The unusable manifest was kept as " + directory + "/" + kept[0]));
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    Kinds, KvStoreDamagedManifestTest,
    ::testing::Values(DamagedCase{"Truncated", R"({"a":"1","b)"}, DamagedCase{"Empty", ""},
                      DamagedCase{"Array", R"(["a"])"}, DamagedCase{"NotUtf8", "{\"caf\xE9\":\"x\"}"},
                      DamagedCase{"Utf16Mark", "\xFF\xFE{\0}\0"s}),
    [](const auto& param) { return std::string(param.param.name); });

// A manifest that cannot be kept aside is not replaced: the write reports it.
TEST_F(KvStoreTest, DamagedManifestThatCannotBeMovedIsNotReplaced) {
  fs::create_directories(directory);
  put(manifestPath(), "{broken");
  auto store = makeStore();
  faulty.failNextOnPath(FsOp::Rename, EACCES, "/manifest.json");
  json::array errors = errorsOf(store->setMany(list(R"([["n","1"]])")));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(startsWith(errors[0], "Failed to write manifest file.")) << errors[0];
  EXPECT_EQ(slurp(manifestPath()), "{broken");
  ASSERT_TRUE(store->setMany(list(R"([["n","1"]])")).at(0).is_null());
  EXPECT_EQ(manifestOnDisk(), json::parse(R"({"n":"1"})").as_object());
}

// The damaged name carries the UTC time of the move.
TEST(DamagedFileName, IsTheUtcTimeInBasicForm) {
  EXPECT_EQ(damagedFileName("/d/manifest.json", 1797443101), "/d/manifest.json.damaged-20261216T174501Z");
  EXPECT_EQ(damagedFileName("p.json", 0), "p.json.damaged-19700101T000000Z");
}

// The cache holds only what is on disk: after a failed value write, reads
// give the value the disk still has, also for a key whose value was cached.
TEST_F(KvStoreTest, FailedValueWriteLeavesNoCachedValue) {
  const std::string oldValue(1500, 'o');
  auto store = makeStore();
  ASSERT_TRUE(store->setMany(oneEntry("k", json::string(oldValue))).at(0).is_null());
  ASSERT_EQ(get(*store, "k"), json::value(json::string(oldValue)));  // cached now
  ASSERT_EQ(state->valueCache().size(), 1u);
  faulty.failNextOnPath(FsOp::Fsync, EIO, kvformat::valueFileName("k").value());
  json::array errors = errorsOf(store->setMany(oneEntry("k", std::string(1500, 'n'))));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(startsWith(errors[0], "Failed to write value.")) << errors[0];
  EXPECT_EQ(state->valueCache().get("k"), std::nullopt);
  EXPECT_EQ(get(*store, "k"), json::value(json::string(oldValue)));
  // A write that succeeds is cached.
  ASSERT_TRUE(store->setMany(oneEntry("k", std::string(1500, 'n'))).at(0).is_null());
  EXPECT_EQ(state->valueCache().get("k"), std::string(1500, 'n'));
}

}  // namespace
}  // namespace quorin
