// The store's module under real script: reads answered on the JavaScript
// thread keep their place among the replies of calls that went to the queue.

#include <atomic>
#include <future>
#include <memory>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "modules/key_value_store/kv_store.h"
#include "modules/key_value_store/kv_store_module.h"
#include "testing/kv_store_fixture.h"
#include "testing/script_bridge_fixture.h"
#include "testing/temporary_directory.h"

namespace quorin::script::testing {
namespace {

// The store the module factory below makes its module over; set by the
// fixture before the bridge starts.
struct TestStore {
  std::shared_ptr<StoreVariantState> state;
  std::shared_ptr<ScriptKeyValueStore> store;
};
TestStore gStore;

std::unique_ptr<ScriptModule> makeTestStore(const ModuleContext&) {
  return newKeyValueStoreModule(gStore.store, gStore.state);
}

// A legacy store in a fresh directory, on a queue with its own thread,
// reached by the script as Host.modules.LegacyKeyValueStore.
class KvStoreScriptTest : public ScriptBridgeTest {
 protected:
  void SetUp() override {
    ScriptBridgeTest::SetUp();
    gStore.state = quorin::testing::newStoreVariantState();
    StoreOptions options;
    options.variant = StoreVariant::Legacy;
    options.directory = root_ / "store";
    gStore.store = std::make_shared<ScriptKeyValueStore>(options, *posix_, gStore.state);
    extraModules_ = {&makeTestStore};
  }
  void TearDown() override {
    ScriptBridgeTest::TearDown();
    quorin::testing::settleQueue(gStore.state->queue());  // its last tasks hold the store, and the store the state
    gStore = {};
  }

  quorin::testing::TemporaryDirectory root_;
  std::unique_ptr<FileSystem> posix_ = newPosixFileSystem();
};

// With the store set up and its queue run dry (the first report), the
// script fires reads and writes without waiting: the first read is answered
// on the JavaScript thread, the later ones wait for the writes queued
// before them; every callback runs in call order and every read sees the
// writes called before it. An awaited write and read then agree too.
TEST_F(KvStoreScriptTest, RepliesKeepCallOrderWhenReadsAreAnsweredAtOnce) {
  gProbe.snapshot = [] {
    quorin::testing::settleQueue(gStore.state->queue());
    return json::value();
  };
  start(R"(
    const S = Host.modules.LegacyKeyValueStore;
    const order = [];
    const get = (i) => S.getMany(['k'], (errors, pairs) => order.push([i, errors, pairs[0][1]]));
    const set = (i, v) => S.setMany([['k', v]], (errors) => order.push([i, errors]));
    const call = (f) => new Promise((resolve) => f(resolve));
    S.setMany([['k', '0']], () => Host.modules.Probe.report('set up', async () => {
      get(0); set(1, '1'); get(2); get(3); set(4, '2'); get(5);
      await call((done) => S.listKeys(done));
      await call((done) => S.setMany([['k', '3']], done));
      const [errors, pairs] = await call((done) => S.getMany(['k'], (...r) => done(r)));
      report({ order, awaited: [errors, pairs[0][1]] });
    }));
  )");
  std::vector<json::value> reports = gProbe.waitFor(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], json::parse(R"({
    "order": [[0, null, "0"], [1, null], [2, null, "1"], [3, null, "1"], [4, null], [5, null, "2"]],
    "awaited": [null, "3"]
  })"));
}

// A read is answered while the store's queue is blocked by a task of the
// test's: it never went there.
TEST_F(KvStoreScriptTest, ReadIsAnsweredWhileTheStoreQueueIsBlocked) {
  std::promise<void> release;
  std::shared_future<void> opened = release.get_future().share();
  auto first = std::make_shared<std::atomic<bool>>(true);
  gProbe.snapshot = [opened, first] {
    if (first->exchange(false)) {
      quorin::testing::settleQueue(gStore.state->queue());
      gStore.state->queue().post([opened] { opened.wait(); });
    }
    return json::value();
  };
  start(R"(
    const S = Host.modules.LegacyKeyValueStore;
    S.setMany([['k', 'v']], () => Host.modules.Probe.report('set up', () => {
      S.getMany(['k', 'absent'], (errors, pairs) => report([errors, pairs]));
    }));
  )");
  std::vector<json::value> reports = gProbe.waitFor(2);
  release.set_value();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], json::parse(R"([null, [["k", "v"], ["absent", null]]])"));
}

}  // namespace
}  // namespace quorin::script::testing
