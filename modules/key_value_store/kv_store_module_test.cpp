#include "modules/key_value_store/kv_store_module.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "platform/device/device_identifiers.h"
#include "platform/device/keychain.h"
#include "platform/device/user_defaults.h"
#include "platform/system/main_bundle.h"
#include "platform/system/search_paths.h"
#include "runtime/host_environment.h"
#include "testing/fault_injecting_file_system.h"
#include "testing/file_contents.h"
#include "testing/file_system_wrapper.h"
#include "testing/host_fakes.h"
#include "testing/kv_store_fixture.h"
#include "testing/module_test_host.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::FaultInjectingFileSystem;
using testing::ModuleTestHost;
using testing::TemporaryDirectory;

json::array list(std::string_view text) { return json::parse(text).as_array(); }

using testing::slurp;

class KvStoreModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(root.path().empty()); }
  // The queue's last tasks may still hold the store, and through it the
  // state, whose queue must not be destroyed on its own thread: they run
  // to their end first.
  void TearDown() override {
    std::promise<void> drained;
    state->queue().post([&drained] { drained.set_value(); });
    drained.get_future().wait();
  }

  // A module over a store of its own (its own variant state and queue).
  std::unique_ptr<ScriptModule> makeModule(std::shared_ptr<ScriptKeyValueStore>* storeOut = nullptr) {
    StoreOptions options;
    options.variant = StoreVariant::Legacy;
    options.directory = root / "store";
    auto store = std::make_shared<ScriptKeyValueStore>(options, faulty, state);
    if (storeOut) *storeOut = store;
    return newKeyValueStoreModule(std::move(store), state);
  }

  json::array callback(ScriptModule& module, const std::string& method, json::array arguments) {
    ScriptReply reply = host.call(module, method, std::move(arguments));
    EXPECT_EQ(reply.kind, ScriptReply::Kind::Callback);
    return reply.arguments;
  }

  TemporaryDirectory root;
  std::unique_ptr<FileSystem> posix = newPosixFileSystem();
  FaultInjectingFileSystem faulty{*posix};
  NotificationHub hub;
  std::shared_ptr<StoreVariantState> state = testing::newStoreVariantState(&hub);
  ModuleTestHost host;
};

// The module runs the six operations on the variant's queue and answers each callback once.
TEST_F(KvStoreModuleTest, OperationsAnswerThroughCallbacks) {
  auto module = makeModule();
  EXPECT_EQ(&module->methodQueue(), &state->queue());
  EXPECT_EQ(module->methodQueue().label(), kStoreQueueLabel);
  std::vector<std::string> names;
  for (const MethodSpec& method : module->methods()) {
    EXPECT_EQ(method.kind, MethodKind::Callback);
    names.push_back(method.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"getMany", "setMany", "mergeMany", "removeMany", "clearAll", "listKeys"}));

  EXPECT_EQ(callback(*module, "setMany", list(R"([[["a","{\"x\":1}"],["b","2"]]])")), list("[null]"));
  EXPECT_EQ(callback(*module, "mergeMany", list(R"([[["a","{\"y\":2}"]]])")), list("[null]"));
  EXPECT_EQ(callback(*module, "removeMany", list(R"([["b"]])")), list("[null]"));
  EXPECT_EQ(callback(*module, "getMany", list(R"([["a","b"]])")),
            list(R"([null,[["a","{\"x\":1,\"y\":2}"],["b",null]]])"));
  EXPECT_EQ(callback(*module, "listKeys", {}), list(R"([null,["a"]])"));
  EXPECT_EQ(callback(*module, "clearAll", {}), list("[null]"));
  EXPECT_EQ(callback(*module, "listKeys", {}), list(R"([null,[]])"));
}

struct BadArgument {
  const char* method;
  const char* arguments;
  const char* reply;
};

// A first argument that is not a list is an error reply of the operation's shape, never a crash.
TEST_F(KvStoreModuleTest, WrongArgumentTypesAreErrorReplies) {
  auto module = makeModule();
  const BadArgument table[] = {
      {"getMany", R"(["k"])", R"([[{"message":"Invalid argument - keys must be an array, got: k"}],null])"},
      {"getMany", "[]", R"([[{"message":"Invalid argument - keys must be an array, got: <null>"}],null])"},
      {"removeMany", R"([{"a":1}])", R"([[{"message":"Invalid argument - keys must be an array, got: {\"a\":1}"}]])"},
      {"setMany", "[5]", R"([[{"message":"Invalid argument - entries must be an array, got: 5"}]])"},
      {"mergeMany", "[true]", R"([[{"message":"Invalid argument - entries must be an array, got: 1"}]])"},
  };
  for (const BadArgument& row : table) {
    EXPECT_EQ(callback(*module, row.method, list(row.arguments)), list(row.reply)) << row.method << row.arguments;
  }
  EXPECT_FALSE(fs::exists(root / "store/manifest.json"));
  // Operations without arguments ignore extra ones.
  EXPECT_EQ(callback(*module, "listKeys", list(R"([1,2])")), list(R"([null,[]])"));
}

// invalidate() from another thread waits its turn on the queue: the operations queued
// before it run on the loaded manifest, the next object reads the disk again.
TEST_F(KvStoreModuleTest, InvalidationRunsOnTheQueue) {
  std::shared_ptr<ScriptKeyValueStore> store;
  auto module = makeModule(&store);
  EXPECT_EQ(callback(*module, "setMany", list(R"([[["k","v"]]])")), list("[null]"));
  uint64_t before = host.callAsync(*module, "getMany", list(R"([["k"]])"));
  module->invalidate();
  std::optional<ScriptReply> reply = host.waitForReply(before);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->arguments, list(R"([null,[["k","v"]]])"));
  module.reset();

  std::ofstream(root / "store/manifest.json") << R"({"k":"from disk"})";
  auto successor = newKeyValueStoreModule(store, state);
  EXPECT_EQ(callback(*successor, "getMany", list(R"([["k"]])")), list(R"([null,[["k","from disk"]]])"));
}

// The factories: module names, directories in the container, the primary's migration
// and backup-exclusion setting.
TEST_F(KvStoreModuleTest, FactoriesPlaceEachVariant) {
  const std::string container = root / "container";
  testing::FakeSearchPaths searchPaths(container);
  testing::FakeMainBundle bundle("/nonexistent/Quorin.app", "com.example.app");
  bundle.info["KeyValueStoreExcludedFromBackup"] = false;
  std::unique_ptr<Keychain> keychain = newFileKeychain(faulty, container + "/Library/Keychains/keychain.json");
  std::unique_ptr<UserDefaults> defaults = newFileUserDefaults(faulty, container + "/Library/Preferences/p.json");
  testing::FixedDeviceIdentifiers identifiers;
  HostEnvironment environment{bundle, searchPaths, faulty, *keychain, *defaults, identifiers};
  const json::value launchOptions;
  ModuleContext context{environment, launchOptions};
  StoreVariantStates stores(hub);

  // Data an earlier build left in the legacy directory.
  const std::string legacyDir = container + "/Documents/KeyValueStore_V1";
  fs::create_directories(legacyDir);
  std::ofstream(legacyDir + "/manifest.json") << R"({"old":"kept"})";

  auto primary = newPrimaryKeyValueStoreModule(context, stores);
  const std::string primaryDir = container + "/Library/Application Support/com.example.app/KeyValueStore_V1";
  EXPECT_EQ(primary->name(), "KeyValueStore");
  EXPECT_TRUE(fs::exists(primaryDir + "/manifest.json"));  // migrated at creation
  EXPECT_EQ(callback(*primary, "getMany", list(R"([["old"]])")), list(R"([null,[["old","kept"]]])"));
  EXPECT_EQ(callback(*primary, "setMany", list(R"([[["p","1"]]])")), list("[null]"));
  EXPECT_EQ(json::parse(slurp(primaryDir + "/manifest.json")), json::parse(R"({"old":"kept","p":"1"})"));
  EXPECT_EQ(faulty.callCount(FsOp::RemoveXattr, primaryDir), 1);
  EXPECT_EQ(faulty.callCount(FsOp::SetXattr, primaryDir), 0);

  auto legacy = newLegacyKeyValueStoreModule(context, stores);
  EXPECT_EQ(legacy->name(), "LegacyKeyValueStore");
  EXPECT_NE(&legacy->methodQueue(), &primary->methodQueue());
  EXPECT_EQ(legacy->methodQueue().label(), primary->methodQueue().label());
  EXPECT_EQ(callback(*legacy, "setMany", list(R"([[["l","2"]]])")), list("[null]"));
  EXPECT_EQ(json::parse(slurp(legacyDir + "/manifest.json")), json::parse(R"({"old":"kept","l":"2"})"));
}

// ---- reads answered on the calling thread -----------------------------------------

// Lets every call through, but once armed holds the next rename onto a
// manifest until released: the operation making it holds the store's
// operation mutex meanwhile.
class GatedFileSystem final : public testing::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  void arm() {
    MutexLock lock(mutex_);
    armed_ = true;
  }
  void waitUntilHolding() {
    MutexLock lock(mutex_);
    while (!holding_) changed_.wait(mutex_);
  }
  void release() {
    MutexLock lock(mutex_);
    released_ = true;
    changed_.notifyAll();
  }

 protected:
  std::optional<SystemError> intercept(const testing::FsCall& call) override {
    if (call.op != FsOp::Rename || !call.renameTarget || !call.renameTarget->ends_with("/manifest.json")) {
      return std::nullopt;
    }
    MutexLock lock(mutex_);
    if (!armed_) return std::nullopt;
    armed_ = false;
    holding_ = true;
    changed_.notifyAll();
    while (!released_) changed_.wait(mutex_);
    return std::nullopt;
  }

 private:
  Mutex mutex_;
  CondVar changed_;
  bool armed_ GUARDED_BY(mutex_) = false;
  bool holding_ GUARDED_BY(mutex_) = false;
  bool released_ GUARDED_BY(mutex_) = false;
};

// Keeps a queue busy with a task of the test's until opened (at the latest
// when it goes).
class QueueBlock {
 public:
  explicit QueueBlock(TaskQueue& queue) {
    queue.post([opened = gate_.get_future().share()] { opened.wait(); });
  }
  ~QueueBlock() { open(); }
  void open() {
    if (!opened_) gate_.set_value();
    opened_ = true;
  }

 private:
  std::promise<void> gate_;
  bool opened_ = false;
};

// The test's thread plays the JavaScript thread: a getMany the store can
// answer at once is answered inside callAsync, any other goes to the queue.
class KvStoreReadAtOnceTest : public KvStoreModuleTest {
 protected:
  void SetUp() override {
    KvStoreModuleTest::SetUp();
    json::array arguments;  // (not a braced list around one array: clang reads that as a copy)
    arguments.emplace_back(json::array{json::array{"k", "v"}, json::array{"long", longValue}});
    ASSERT_EQ(callback(*module, "setMany", std::move(arguments)), list("[null]"));
    testing::settleQueue(state->queue());
  }

  const std::string longValue = std::string(2000, 'L');  // a value file, cached once written
  std::shared_ptr<ScriptKeyValueStore> store;
  std::unique_ptr<ScriptModule> module = makeModule(&store);
};

// While a task of the test blocks the queue, a read of inline, cached,
// absent and non-text keys is answered before callAsync returns, and as
// the queue answers it.
TEST_F(KvStoreReadAtOnceTest, ReadIsAnsweredAtOnceWhileTheQueueIsBusy) {
  const json::array keys = list(R"([["k","long","absent",7,null,""]])");
  QueueBlock first(state->queue());
  host.callAsync(*module, "listKeys", {});  // queued: the read behind it waits its turn
  const uint64_t queued = host.callAsync(*module, "getMany", keys);
  EXPECT_EQ(host.replyCount(queued), 0);
  first.open();
  std::optional<ScriptReply> fromQueue = host.waitForReply(queued);
  ASSERT_TRUE(fromQueue);
  EXPECT_EQ(fromQueue->arguments,
            json::array({nullptr, json::array{json::array{"k", "v"}, json::array{"long", longValue},
                                              json::array{"absent", nullptr}, json::array{7, nullptr},
                                              json::array{nullptr, nullptr}, json::array{"", nullptr}}}));
  testing::settleQueue(state->queue());

  QueueBlock second(state->queue());
  const uint64_t atOnce = host.callAsync(*module, "getMany", keys);
  ASSERT_EQ(host.replyCount(atOnce), 1) << "the read waited for the queue";
  EXPECT_EQ(host.waitForReply(atOnce)->arguments, fromQueue->arguments);
}

// A write queued by either module of the variant (an old generation's and
// a new one's share the count) holds back the reads that follow it, and
// the read behind it sees the write.
TEST_F(KvStoreReadAtOnceTest, ReadsWaitBehindQueuedCallsOfTheVariant) {
  auto successor = makeModule();
  EXPECT_EQ(callback(*successor, "listKeys", {}), list(R"([null,["k","long"]])"));
  testing::settleQueue(state->queue());
  QueueBlock block(state->queue());
  const uint64_t write = host.callAsync(*module, "setMany", list(R"([[["k","new"]]])"));
  const uint64_t own = host.callAsync(*module, "getMany", list(R"([["k"]])"));
  const uint64_t other = host.callAsync(*successor, "getMany", list(R"([["k"]])"));
  EXPECT_EQ(host.replyCount(own), 0);
  EXPECT_EQ(host.replyCount(other), 0);
  block.open();
  EXPECT_EQ(host.waitForReply(write)->arguments, list("[null]"));
  EXPECT_EQ(host.waitForReply(own)->arguments, list(R"([null,[["k","new"]]])"));
  EXPECT_TRUE(host.waitForReply(other));
}

// An invalidation waiting on the queue holds back a read of the same store
// object (a module made over it again): the read sees the manifest on disk,
// not the one the invalidation drops.
TEST_F(KvStoreReadAtOnceTest, ReadWaitsForAnInvalidationOnTheQueue) {
  QueueBlock block(state->queue());
  module->invalidate();
  module.reset();
  auto successor = newKeyValueStoreModule(store, state);
  std::ofstream(root / "store/manifest.json") << R"({"k":"from disk"})";
  const uint64_t id = host.callAsync(*successor, "getMany", list(R"([["k"]])"));
  EXPECT_EQ(host.replyCount(id), 0);
  block.open();
  EXPECT_EQ(host.waitForReply(id)->arguments, list(R"([null,[["k","from disk"]]])"));
}

// A file value the cache does not hold (emptied by a memory warning) is
// read on the queue, with the queue's records; read there, it is cached and
// the next read of it is answered at once.
TEST_F(KvStoreReadAtOnceTest, FileValuesOutsideTheCacheAreReadOnTheQueue) {
  const json::array keys = list(R"([["long","k"]])");
  const json::array expected({nullptr, json::array{json::array{"long", longValue}, json::array{"k", "v"}}});
  hub.post(kMemoryWarningNotification);
  {
    QueueBlock block(state->queue());
    const uint64_t first = host.callAsync(*module, "getMany", keys);
    EXPECT_EQ(host.replyCount(first), 0);
    block.open();
    EXPECT_EQ(host.waitForReply(first)->arguments, expected);
    testing::settleQueue(state->queue());
  }
  {
    QueueBlock block(state->queue());
    const uint64_t second = host.callAsync(*module, "getMany", keys);
    ASSERT_EQ(host.replyCount(second), 1);
    EXPECT_EQ(host.waitForReply(second)->arguments, expected);
  }

  // A value file that cannot be read: its record comes from the queue.
  testing::settleQueue(state->queue());
  hub.post(kMemoryWarningNotification);
  testing::put(store->directory() + "/" + kvformat::valueFileName("long").value(), std::string("\xFF\xFEL\0", 4));
  QueueBlock block(state->queue());
  const uint64_t broken = host.callAsync(*module, "getMany", list(R"([["long"]])"));
  EXPECT_EQ(host.replyCount(broken), 0);
  block.open();
  std::optional<ScriptReply> reply = host.waitForReply(broken);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->arguments.at(0).is_array()) << reply->arguments;
  EXPECT_EQ(reply->arguments.at(0).as_array().at(0).at("message"), "Incorrect encoding of storage file: 10");
}

// An operation that runs on the queue outside the count (here the store
// called there directly) holds the operation mutex: a read meanwhile goes
// to the queue and sees that operation's write.
TEST(KvStoreReadAtOnceMutexTest, ReadDuringAnUncountedOperationGoesToTheQueue) {
  testing::TemporaryDirectory root;
  std::unique_ptr<FileSystem> posix = newPosixFileSystem();
  GatedFileSystem gated(*posix);
  std::shared_ptr<StoreVariantState> state = testing::newStoreVariantState();
  StoreOptions options;
  options.variant = StoreVariant::Legacy;
  options.directory = root / "store";
  auto store = std::make_shared<ScriptKeyValueStore>(options, gated, state);
  std::unique_ptr<ScriptModule> module = newKeyValueStoreModule(store, state);
  ModuleTestHost host;
  ASSERT_EQ(host.call(*module, "setMany", list(R"([[["k","v"]]])")).arguments, list("[null]"));
  testing::settleQueue(state->queue());

  gated.arm();
  state->queue().post([store] { (void)store->setMany(list(R"([["k","new"]])")); });
  gated.waitUntilHolding();
  const uint64_t id = host.callAsync(*module, "getMany", list(R"([["k"]])"));
  EXPECT_EQ(host.replyCount(id), 0);
  gated.release();
  std::optional<ScriptReply> reply = host.waitForReply(id);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->arguments, list(R"([null,[["k","new"]]])"));
  testing::settleQueue(state->queue());
}

// The backup-exclusion setting: a boolean in Info.json, true when absent or of another type.
TEST(KvStoreVariantTest, ExcludedFromBackupSetting) {
  testing::FakeMainBundle bundle("/nonexistent/Quorin.app", "com.example.app");
  EXPECT_TRUE(excludedFromBackupSetting(bundle));
  bundle.info["KeyValueStoreExcludedFromBackup"] = false;
  EXPECT_FALSE(excludedFromBackupSetting(bundle));
  bundle.info["KeyValueStoreExcludedFromBackup"] = true;
  EXPECT_TRUE(excludedFromBackupSetting(bundle));
  bundle.info["KeyValueStoreExcludedFromBackup"] = "no";
  EXPECT_TRUE(excludedFromBackupSetting(bundle));
}

}  // namespace
}  // namespace quorin
