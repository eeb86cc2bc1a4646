// Group commit: write calls queued behind a running one join it, with one
// manifest write for the group and each reply as the call alone gives it.

#include <cerrno>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "modules/key_value_store/kv_store.h"
#include "modules/key_value_store/kv_store_module.h"
#include "testing/crash_simulating_file_system.h"
#include "testing/kv_store_fixture.h"
#include "testing/manual_queue.h"
#include "testing/module_test_host.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using Kind = ScriptKeyValueStore::WriteKind;
using testing::KvStoreTest;
using testing::list;
using testing::oneEntry;

struct GroupedCall {
  Kind kind;
  json::array items;
};

// Calls of every kind, some with errors of their own.
std::vector<GroupedCall> mixedCalls() {
  return {
      {Kind::Set, list(R"([["a","1"],["m","{\"x\":1}"]])")},
      {Kind::Set, json::array{json::array{"long", std::string(2000, 'L')}, json::array{"", "empty key"}}},
      {Kind::Merge, list(R"([["m","{\"y\":2}"],["m","not json"]])")},
      {Kind::Remove, list(R"(["a","never stored"])")},
      {Kind::Set, list(R"([["only","bad",3]])")},  // changes nothing
      {Kind::Set, oneEntry("long", "short now")},
  };
}

std::vector<ScriptKeyValueStore::WriteCall> writeCalls(const std::vector<GroupedCall>& calls) {
  std::vector<ScriptKeyValueStore::WriteCall> writes;
  for (const GroupedCall& call : calls) writes.push_back({call.kind, &call.items});
  return writes;
}

json::array alone(ScriptKeyValueStore& store, const GroupedCall& call) {
  switch (call.kind) {
    case Kind::Set:
      return store.setMany(call.items);
    case Kind::Merge:
      return store.mergeMany(call.items);
    case Kind::Remove:
      return store.removeMany(call.items);
  }
  return {};
}

// A reply with its records' native stacks (which differ from call to call)
// taken out.
json::array withoutStacks(json::array reply) {
  if (reply.at(0).is_array()) {
    for (json::value& record : reply[0].as_array()) record.as_object().erase("nativeStackIOS");
  }
  return reply;
}

// Each call's reply in a group is the one it gives alone; the group ends in
// the same state, with one manifest write instead of one per call.
TEST_F(KvStoreTest, GroupGivesEachCallItsOwnReplyAndWritesTheManifestOnce) {
  const std::vector<GroupedCall> calls = mixedCalls();
  std::vector<json::array> aloneReplies;
  {
    auto separate = freshStore(faulty, directory + "-alone");
    for (const GroupedCall& call : calls) aloneReplies.push_back(alone(*separate, call));
  }
  auto store = makeStore();
  faulty.resetCounts();
  std::vector<json::array> replies = store->writeGroup(writeCalls(calls));
  EXPECT_EQ(manifestWrites(), 1);
  ASSERT_EQ(replies.size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(withoutStacks(replies[i]), withoutStacks(aloneReplies[i])) << "call " << i;
  }
  EXPECT_EQ(json::parse(testing::slurp(manifestPath())),
            json::parse(testing::slurp(directory + "-alone/manifest.json")));
  EXPECT_FALSE(fs::exists(valuePath("long")));  // moved inline by the last call, once the manifest was written
}

// A failed manifest write adds its record to every call whose changes it
// held, after the call's own records, and to no other.
TEST_F(KvStoreTest, FailedGroupManifestWriteReachesEveryCallThatChangedIt) {
  auto store = makeStore();
  faulty.failNextOnPath(FsOp::Rename, EIO, "/manifest.json");
  const std::vector<GroupedCall> calls = mixedCalls();
  std::vector<json::array> replies = store->writeGroup(writeCalls(calls));
  const std::vector<size_t> ownErrors = {0, 1, 1, 0, 1, 0};
  const std::vector<bool> changed = {true, true, true, true, false, true};
  for (size_t i = 0; i < calls.size(); ++i) {
    json::array errors = errorsOf(replies[i]);
    ASSERT_EQ(errors.size(), ownErrors[i] + (changed[i] ? 1 : 0)) << "call " << i << ": " << replies[i];
    if (changed[i]) {
      EXPECT_TRUE(testing::startsWith(errors.back(), "Failed to write manifest file.")) << i;
    }
  }
}

// A cut at every call of a group's write: every call whose reply says done
// has its value after the restart, and every key holds its old value or one
// the group wrote (never anything else).
TEST_F(KvStoreTest, GroupCutAtEveryCallLosesNoAcknowledgedWrite) {
  const std::string longOld(1500, 'o');
  std::vector<GroupedCall> calls;
  for (int i = 0; i < 6; ++i) {
    std::string value = i % 2 == 0 ? std::string(1500 + i, static_cast<char>('a' + i)) : "v" + std::to_string(i);
    calls.push_back({Kind::Set, oneEntry("k" + std::to_string(i % 3), json::string(value))});
  }
  bool completed = false;
  for (int cut = 0; cut < 400 && !completed; ++cut) {
    fs::remove_all(directory);
    const json::array before{json::array{"k0", json::string(longOld)}, json::array{"k1", "old"}};
    ASSERT_TRUE(freshStore(*posix, directory)->setMany(before).at(0).is_null());
    testing::CrashSimulatingFileSystem crashing(*posix);
    std::vector<json::array> replies;
    {
      auto store = freshStore(crashing, directory);
      crashing.cutPowerAfter(cut);
      replies = store->writeGroup(writeCalls(calls));
      completed = crashing.stat(directory).ok();
    }
    ASSERT_TRUE(crashing.restoreDurableState().ok());

    auto restarted = freshStore(*posix, directory);
    json::array read = restarted->getMany(list(R"(["k0","k1","k2"])"));
    ASSERT_TRUE(read.at(0).is_null()) << "cut " << cut << ": " << read;
    for (int key = 0; key < 3; ++key) {
      const json::value& value = read.at(1).as_array().at(key).as_array().at(1);
      // The value of the last acknowledged call on this key (the old value
      // when none), or that of a later call whose reply said it failed (a
      // failed write may still have reached the disk).
      std::vector<json::value> allowed = {key == 0 ? json::value(json::string(longOld))
                                                   : key == 1 ? json::value("old") : json::value(nullptr)};
      for (size_t i = 0; i < calls.size(); ++i) {
        if (static_cast<int>(i % 3) != key) continue;
        if (replies[i].at(0).is_null()) allowed.clear();
        allowed.push_back(calls[i].items[0].as_array()[1]);
      }
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), value), allowed.end()) << "cut " << cut << " key " << key;
    }
  }
  EXPECT_TRUE(completed);
}

// The arguments of setMany with the one entry ["k", "<i>"].
json::array setArguments(int i) {
  return list(R"([[["k",")" + std::to_string(i) + R"("]]])");
}

StoreOptions storeOptionsIn(const testing::TemporaryDirectory& root) {
  StoreOptions options;
  options.variant = StoreVariant::Legacy;
  options.directory = root / "store";
  return options;
}

// A module over a store of its own on a queue with its own thread, its
// file system counting calls, one key written before the test.
class KvStoreGroupModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host.call(*module, "setMany", list(R"([[["seed","1"]]])")).arguments, list("[null]"));
    faulty.resetCounts();
  }
  void TearDown() override {
    // The queue's last turns hold the store (and so the state, whose queue
    // must not be destroyed by its own thread): they go first.
    std::promise<void> drained;
    state->queue().post([&drained] { drained.set_value(); });
    drained.get_future().wait();
  }

  testing::TemporaryDirectory root;
  std::unique_ptr<FileSystem> posix = newPosixFileSystem();
  testing::FaultInjectingFileSystem faulty{*posix};
  std::shared_ptr<StoreVariantState> state = testing::newStoreVariantState();
  std::shared_ptr<ScriptKeyValueStore> store =
      std::make_shared<ScriptKeyValueStore>(storeOptionsIn(root), faulty, state);
  std::unique_ptr<ScriptModule> module = newKeyValueStoreModule(store, state);
  testing::ModuleTestHost host;
};

// Through the module: write calls that wait on the queue form groups of at
// most the bound; a read between them ends the group and sees exactly the
// writes before it; replies come in order.
TEST_F(KvStoreGroupModuleTest, QueuedWritesShareManifestWrites) {

  constexpr int kBefore = 300;
  constexpr int kAfter = 100;
  std::promise<void> release;
  state->queue().post([opened = release.get_future().share()] { opened.wait(); });
  std::vector<uint64_t> writes;
  for (int i = 0; i < kBefore; ++i) writes.push_back(host.callAsync(*module, "setMany", setArguments(i)));
  const uint64_t read = host.callAsync(*module, "getMany", list(R"([["k"]])"));
  for (int i = kBefore; i < kBefore + kAfter; ++i) {
    writes.push_back(host.callAsync(*module, "setMany", setArguments(i)));
  }
  release.set_value();
  for (uint64_t id : writes) {
    std::optional<ScriptReply> reply = host.waitForReply(id);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->arguments, list("[null]"));
  }
  std::optional<ScriptReply> readReply = host.waitForReply(read);
  ASSERT_TRUE(readReply);
  EXPECT_EQ(readReply->arguments, json::array({nullptr, oneEntry("k", std::to_string(kBefore - 1))}));

  const int bound = static_cast<int>(kMaxStoreGroupCalls);
  const int manifestWrites = faulty.callCount(FsOp::Rename, "/manifest.json");
  EXPECT_LE(manifestWrites, (kBefore + bound - 1) / bound + (kAfter + bound - 1) / bound + 1);
  EXPECT_GE(manifestWrites, 2);
  EXPECT_EQ(host.call(*module, "getMany", list(R"([["k"]])")).arguments,
            json::array({nullptr, oneEntry("k", std::to_string(kBefore + kAfter - 1))}));
}

// A queue holding more single-entry writes than two groups may take: the
// groups are cut at the bound (a group that takes them all writes the
// manifest once and fails), and every write is answered and kept.
TEST_F(KvStoreGroupModuleTest, GroupsStopAtTheCallBound) {

  const int bound = static_cast<int>(kMaxStoreGroupCalls);
  const int count = 2 * bound + 1;
  std::promise<void> release;
  state->queue().post([opened = release.get_future().share()] { opened.wait(); });
  std::vector<uint64_t> writes;
  for (int i = 0; i < count; ++i) writes.push_back(host.callAsync(*module, "setMany", setArguments(i)));
  release.set_value();
  for (uint64_t id : writes) {
    std::optional<ScriptReply> reply = host.waitForReply(id);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->arguments, list("[null]"));
  }
  EXPECT_EQ(faulty.callCount(FsOp::Rename, "/manifest.json"), 3);
  EXPECT_EQ(host.call(*module, "getMany", list(R"([["k"]])")).arguments,
            json::array({nullptr, oneEntry("k", std::to_string(count - 1))}));
}

// Calls that keep arriving while the queue works (two for each task it
// runs, the queue driven step by step): each group takes every call that
// has reached the inbox, so groups grow with the backlog and the manifest
// writes grow with the logarithm of the calls. (With a turn posted per
// call, the turns of calls already taken lay between the later calls and
// each took the one call before it: a write per two calls.)
TEST(KvStoreGroupSteppedTest, CallsArrivingDuringWorkJoinGrowingGroups) {
  testing::TemporaryDirectory root;
  std::unique_ptr<FileSystem> posix = newPosixFileSystem();
  testing::FaultInjectingFileSystem faulty{*posix};
  auto queue = std::make_unique<testing::ManualQueue>("store");
  testing::ManualQueue& steps = *queue;
  auto state = std::make_shared<StoreVariantState>(std::move(queue));
  auto store = std::make_shared<ScriptKeyValueStore>(storeOptionsIn(root), faulty, state);
  std::unique_ptr<ScriptModule> module = newKeyValueStoreModule(store, state);
  testing::ModuleTestHost host;

  constexpr int kCalls = 512;
  std::vector<uint64_t> writes;
  while (static_cast<int>(writes.size()) < kCalls) {
    for (int i = 0; i < 2; ++i) {
      writes.push_back(host.callAsync(*module, "setMany", setArguments(static_cast<int>(writes.size()))));
    }
    steps.runOne();
  }
  steps.runUntilIdle();
  for (uint64_t id : writes) {
    std::optional<ScriptReply> reply = host.waitForReply(id, std::chrono::milliseconds(0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->arguments, list("[null]"));
  }
  EXPECT_LE(faulty.callCount(FsOp::Rename, "/manifest.json"), 2 * 9 + 2);  // 512 = 2^9
  const uint64_t read = host.callAsync(*module, "getMany", list(R"([["k"]])"));
  steps.runUntilIdle();
  EXPECT_EQ(host.waitForReply(read)->arguments,
            json::array({nullptr, oneEntry("k", std::to_string(kCalls - 1))}));
}

// Modules over stores of one variant state (one directory, one queue), as
// an invalidated module and its successor are, driven step by step as above.
class KvStoreSteppedModulesTest : public ::testing::Test {
 protected:
  std::unique_ptr<ScriptModule> newModule() {
    stores.push_back(std::make_shared<ScriptKeyValueStore>(storeOptionsIn(root), faulty, state));
    return newKeyValueStoreModule(stores.back(), state);
  }
  void expectAllDone(const std::vector<uint64_t>& ids) {
    for (uint64_t id : ids) {
      std::optional<ScriptReply> reply = host.waitForReply(id, std::chrono::milliseconds(0));
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->arguments, list("[null]"));
    }
  }

  testing::TemporaryDirectory root;
  std::unique_ptr<FileSystem> posix = newPosixFileSystem();
  testing::FaultInjectingFileSystem faulty{*posix};
  testing::ManualQueue* steps = nullptr;
  std::shared_ptr<StoreVariantState> state = [this] {
    auto queue = std::make_unique<testing::ManualQueue>("store");
    steps = queue.get();
    return std::make_shared<StoreVariantState>(std::move(queue));
  }();
  std::vector<std::shared_ptr<ScriptKeyValueStore>> stores;
  testing::ModuleTestHost host;
};

// A burst that reaches the queue behind the turn of its first call joins
// that call: the turn goes behind the waiting calls, and one manifest write
// answers them all (not the first call alone, then the rest).
TEST_F(KvStoreSteppedModulesTest, TurnWaitsForTheCallsQueuedBehindIt) {
  std::unique_ptr<ScriptModule> module = newModule();
  std::vector<uint64_t> writes{host.callAsync(*module, "setMany", setArguments(0))};
  steps->runOne();  // the first call is in the inbox, its turn queued
  for (int i = 1; i < 10; ++i) writes.push_back(host.callAsync(*module, "setMany", setArguments(i)));
  steps->runUntilIdle();
  expectAllDone(writes);
  EXPECT_EQ(faulty.callCount(FsOp::Rename, "/manifest.json"), 1);
}

// The turns of two modules on one queue each see the other waiting: a round
// that brings no call in ends the waiting, and both run.
TEST_F(KvStoreSteppedModulesTest, TurnsOfTwoModulesOnOneQueueDoNotWaitForEachOther) {
  std::unique_ptr<ScriptModule> first = newModule();
  std::unique_ptr<ScriptModule> second = newModule();
  std::vector<uint64_t> writes;
  for (int i = 0; i < 3; ++i) {
    writes.push_back(host.callAsync(*first, "setMany", setArguments(i)));
    writes.push_back(host.callAsync(*second, "setMany", setArguments(i)));
  }
  for (int step = 0; step < 100 && steps->runOne(); ++step) {
  }
  ASSERT_EQ(steps->pendingCount(), 0u) << "the turns still wait for each other";
  expectAllDone(writes);
}

}  // namespace
}  // namespace quorin
