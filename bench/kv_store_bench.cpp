// Benchmarks of the script key-value store, each beside the floor its file
// format imposes and beside SQLite doing the same work durably.
//
//   build-<dir>/bench/kv_store_bench [--benchmark_filter=...]
//
// Files go to $QUORIN_BENCH_DIR (default: a fresh directory under the
// current one), so that fsync costs what it costs on a real disk.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include "platform/files/file_system.h"
#include "base/log.h"
#include "base/run_loop.h"
#include "base/utf8.h"
#include "bench/bench_mark.h"
#include "runtime/script_bridge.h"
#include "modules/key_value_store/kv_store.h"
#include "modules/key_value_store/kv_store_format.h"
#include "modules/key_value_store/kv_store_module.h"
#include "testing/caller_thread_queue.h"
#include "testing/kv_store_fixture.h"
#include "testing/log_capture.h"
#include "testing/main_loop.h"
#include "testing/module_test_host.h"
#include "testing/script_test_support.h"

namespace quorin {
namespace {

namespace json = boost::json;

std::string benchRoot() {
  const char* configured = std::getenv("QUORIN_BENCH_DIR");
  std::string base = configured ? configured : (std::filesystem::current_path() / "kv_store_bench_data").string();
  return base + "/" + std::to_string(::getpid());
}

// The run's directory goes with the last store in it.
void removeRootIfEmpty() {
  std::error_code ignored;
  std::filesystem::remove(benchRoot(), ignored);  // only when empty
}

std::string keyOf(int64_t i) { return "user:" + std::to_string(i) + ":settings"; }

// About 100 bytes of text for entry i; one entry in ten is a file value
// (1100 bytes, over the inline limit).
std::string valueOf(int64_t i, bool forceShort = false) {
  std::string value = "{\"id\":" + std::to_string(i) + ",\"theme\":\"dark\",\"locale\":\"en-GB\",\"flags\":[1,2,3]";
  value.resize(98, ' ');
  value += "}";
  if (!forceShort && i % 10 == 0) value += std::string(1000, ' ');
  return value;
}

// The value a burst writes for entry i: short, and different from the
// stored one in every round (round 0 and 1 take turns), so each call really
// changes its entry. SQLite leaves a page whose cell is rewritten with the
// bytes it holds clean and commits such a transaction without a sync: with
// the stored values, its "1,000 transactions" were 100 syncs.
std::string burstValueOf(int64_t i, int round) {
  std::string value = valueOf(i, true);
  value[value.size() - 2] = round == 0 ? 'a' : 'b';
  return value;
}

// A store directory holding `count` keys, written directly in the store's format.
struct PreparedStore {
  PreparedStore(int64_t count, const std::string& name) : directory(benchRoot() + "/" + name) {
    std::filesystem::create_directories(directory);
    FileSystem& fs = defaultFileSystem();
    for (int64_t i = 0; i < count; ++i) {
      std::string key = keyOf(i);
      std::string value = valueOf(i);
      if (utf16Length(value) > kvformat::kInlineValueLimit) {
        manifest[key] = nullptr;
        if (!fs.writeFileAtomically(directory + "/" + kvformat::valueFileName(key).value(), value).ok()) std::abort();
      } else {
        manifest[key] = value;
      }
    }
    kvformat::JsonText written;
    kvformat::serializeManifest(manifest, written);
    text = std::string(written.view());
    if (!fs.writeFileAtomically(directory + "/manifest.json", text).ok()) std::abort();
  }
  ~PreparedStore() {
    std::filesystem::remove_all(directory);
    removeRootIfEmpty();
  }

  std::unique_ptr<ScriptKeyValueStore> open() {
    StoreOptions options;
    options.variant = StoreVariant::Legacy;  // no backup-exclusion attribute, no migration
    options.directory = directory;
    return std::make_unique<ScriptKeyValueStore>(options, defaultFileSystem(), state);
  }

  std::string directory;
  json::object manifest;
  std::string text;
  // Its queue is the benchmark's thread, where the store's calls run.
  std::shared_ptr<StoreVariantState> state =
      std::make_shared<StoreVariantState>(std::make_unique<testing::CallerThreadQueue>());
};

// Silences the store's log lines (a missing manifest, say) during a run.
struct QuietLog {
  testing::ScopedLogCapture capture{[](LogLevel, bool, std::string_view) {}};
};

// ---- setMany of one short entry ---------------------------------------------

void BM_SetManyOneShortEntry(benchmark::State& state) {
  QuietLog quiet;
  PreparedStore prepared(state.range(0), "set");
  auto store = prepared.open();
  json::array entries;
  entries.emplace_back(json::array{json::string(keyOf(1)), json::string(valueOf(1, true))});
  if (!store->setMany(entries).at(0).is_null()) std::abort();  // set-up outside the loop
  for (auto _ : state) {
    json::array reply = store->setMany(entries);
    benchmark::DoNotOptimize(reply);
  }
  state.counters["manifest_bytes"] = static_cast<double>(prepared.text.size());
}

// The floor: the same manifest serialised into a reused buffer, then one
// durable atomic replace of a file of that size.
void BM_SetManyFloor(benchmark::State& state) {
  PreparedStore prepared(state.range(0), "floor");
  kvformat::JsonText buffer;
  const std::string path = prepared.directory + "/manifest.json";
  for (auto _ : state) {
    kvformat::serializeManifest(prepared.manifest, buffer);
    if (!defaultFileSystem().writeFileAtomically(path, buffer.view()).ok()) std::abort();
  }
  state.counters["manifest_bytes"] = static_cast<double>(buffer.size());
}

// The two above, paired: each iteration times one store call and one floor
// write, in alternating order, so that the disk's drift hits both alike.
// The iteration time is the store call's; "floor_us" and "ratio" compare.
void BM_SetManyPairedWithFloor(benchmark::State& state) {
  QuietLog quiet;
  PreparedStore prepared(state.range(0), "paired");
  auto store = prepared.open();
  json::array entries;
  entries.emplace_back(json::array{json::string(keyOf(1)), json::string(valueOf(1, true))});
  if (!store->setMany(entries).at(0).is_null()) std::abort();
  kvformat::JsonText buffer;
  const std::string floorPath = prepared.directory + "/floor.json";
  double storeSeconds = 0;
  double floorSeconds = 0;
  bool storeFirst = true;
  auto seconds = [](auto since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  };
  for (auto _ : state) {
    double storeTime = 0;
    double floorTime = 0;
    for (int turn = 0; turn < 2; ++turn) {
      auto start = std::chrono::steady_clock::now();
      if ((turn == 0) == storeFirst) {
        json::array reply = store->setMany(entries);
        benchmark::DoNotOptimize(reply);
        storeTime = seconds(start);
      } else {
        kvformat::serializeManifest(prepared.manifest, buffer);
        if (!defaultFileSystem().writeFileAtomically(floorPath, buffer.view()).ok()) std::abort();
        floorTime = seconds(start);
      }
    }
    storeFirst = !storeFirst;
    storeSeconds += storeTime;
    floorSeconds += floorTime;
    state.SetIterationTime(storeTime);
  }
  state.counters["floor_us"] = benchmark::Counter(floorSeconds * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = storeSeconds / floorSeconds;
}

// ---- SQLite -----------------------------------------------------------------

struct SqliteStore {
  explicit SqliteStore(int64_t count) : path(benchRoot() + "/sqlite-" + std::to_string(count) + ".db") {
    std::filesystem::create_directories(benchRoot());
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID");
    exec("BEGIN");
    sqlite3_stmt* insert = prepare("INSERT OR REPLACE INTO kv (key, value) VALUES (?, ?)");
    for (int64_t i = 0; i < count; ++i) {
      std::string key = keyOf(i);
      std::string value = valueOf(i);
      sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    upsert = prepare("INSERT INTO kv (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    select = prepare("SELECT value FROM kv WHERE key = ?");
    begin = prepare("BEGIN");
    commit = prepare("COMMIT");
  }
  ~SqliteStore() {
    for (sqlite3_stmt* statement : {upsert, select, begin, commit}) sqlite3_finalize(statement);
    sqlite3_close(db);
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    removeRootIfEmpty();
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    return statement;
  }
  // One upsert in a transaction of its own.
  void upsertOne(const std::string& key, const std::string& value) {
    run(begin);
    sqlite3_bind_text(upsert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_text(upsert, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    run(upsert);
    run(commit);
  }
  // One point read: the value stored under `key`.
  std::string readOne(const std::string& key) {
    sqlite3_bind_text(select, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (sqlite3_step(select) != SQLITE_ROW) std::abort();
    std::string value(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                      static_cast<size_t>(sqlite3_column_bytes(select, 0)));
    sqlite3_reset(select);
    return value;
  }
  static void run(sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
    sqlite3_reset(statement);
  }

  std::string path;
  sqlite3* db = nullptr;
  sqlite3_stmt* upsert = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit = nullptr;
};

void BM_SqliteUpsert(benchmark::State& state) {
  SqliteStore sqlite(state.range(0));
  const std::string key = keyOf(1);
  // Two values in turn: rewriting a row with the bytes it holds commits
  // without a sync (see burstValueOf).
  const std::string values[2] = {burstValueOf(1, 0), burstValueOf(1, 1)};
  int round = 0;
  for (auto _ : state) {
    sqlite.upsertOne(key, values[round]);
    round ^= 1;
  }
}

// ---- a burst of single-entry writes ------------------------------------------

constexpr int kBurstCalls = 1000;


// 1,000 single-entry setMany calls fired at a store of 1,000 keys through
// the module and its queue, as the script's calls reach it, then waiting for
// every reply: the queued calls commit in groups.
void BM_SetManyBurst(benchmark::State& state) {
  QuietLog quiet;
  PreparedStore prepared(1000, "burst");
  auto queued = testing::newStoreVariantState();  // a queue with its own thread
  StoreOptions options;
  options.variant = StoreVariant::Legacy;
  options.directory = prepared.directory;
  auto store = std::make_shared<ScriptKeyValueStore>(options, defaultFileSystem(), queued);
  auto module = newKeyValueStoreModule(store, queued);
  testing::ModuleTestHost host;
  std::vector<json::array> arguments[2];
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kBurstCalls; ++i) {
      json::array entry;
      entry.emplace_back(json::string(keyOf(i)));
      entry.emplace_back(json::string(burstValueOf(i, round)));
      json::array entries;
      entries.emplace_back(std::move(entry));
      json::array call;
      call.emplace_back(std::move(entries));
      arguments[round].push_back(std::move(call));
    }
  }
  int round = 0;
  for (auto _ : state) {
    std::vector<uint64_t> ids;
    ids.reserve(kBurstCalls);
    for (const json::array& call : arguments[round]) ids.push_back(host.callAsync(*module, "setMany", call));
    round ^= 1;
    for (uint64_t id : ids) {
      std::optional<ScriptReply> reply = host.waitForReply(id);
      if (!reply || !reply->arguments.at(0).is_null()) std::abort();
    }
  }
  module->invalidate();
  std::promise<void> drained;
  queued->queue().post([&drained] { drained.set_value(); });
  drained.get_future().wait();
  state.SetItemsProcessed(state.iterations() * kBurstCalls);
}

// The same 1,000 writes to SQLite in WAL mode with synchronous=FULL, one
// transaction each.
void BM_SqliteBurst(benchmark::State& state) {
  SqliteStore sqlite(1000);
  std::vector<std::string> keys;
  std::vector<std::string> values[2];
  for (int i = 0; i < kBurstCalls; ++i) {
    keys.push_back(keyOf(i));
    for (int round = 0; round < 2; ++round) values[round].push_back(burstValueOf(i, round));
  }
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurstCalls; ++i) sqlite.upsertOne(keys[i], values[round][i]);
    round ^= 1;
  }
  state.SetItemsProcessed(state.iterations() * kBurstCalls);
}

// ---- getMany of 100 inline keys ---------------------------------------------

constexpr int kReadBatch = 100;

std::vector<std::string> inlineKeys() {
  std::vector<std::string> keys;
  for (int64_t i = 1; static_cast<int>(keys.size()) < kReadBatch; ++i) {
    if (i % 10 != 0) keys.push_back(keyOf(i * 37 % 10000));
  }
  return keys;
}

void BM_GetMany100Inline(benchmark::State& state) {
  QuietLog quiet;
  PreparedStore prepared(10000, "get");
  auto store = prepared.open();
  json::array keys;
  for (const std::string& key : inlineKeys()) keys.emplace_back(key);
  if (!store->getMany(keys).at(0).is_null()) std::abort();
  for (auto _ : state) {
    json::array reply = store->getMany(keys);
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations() * kReadBatch);
}

void BM_SqlitePointRead100(benchmark::State& state) {
  SqliteStore sqlite(10000);
  std::vector<std::string> keys = inlineKeys();
  for (auto _ : state) {
    for (const std::string& key : keys) {
      std::string value = sqlite.readOne(key);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(state.iterations() * kReadBatch);
}

// ---- awaited one-key getMany through the runtime -------------------------------

constexpr int kAwaitedReads = 1000;

// What the benchmark's modules share with its thread. Module factories are
// plain functions: they find their store here.
struct RuntimeReads {
  bench::Mark firstStatement;  // the bundle read Host.modules.Bench
  bench::Mark done;            // the script finished a batch of reads
  ScriptModule* probe = nullptr;
  std::shared_ptr<ScriptKeyValueStore> store;
  std::shared_ptr<StoreVariantState> storeState;
};
RuntimeReads gReads;

TaskQueue& probeQueue() {
  static std::unique_ptr<TaskQueue> queue = newSerialQueue("bench-probe");
  return *queue;
}

// Module "Bench": reading its constants marks the bundle's first statement;
// its "go" event starts a batch and done() ends it.
class ProbeModule final : public ScriptModule {
 public:
  ProbeModule() { gReads.probe = this; }
  ~ProbeModule() override { gReads.probe = nullptr; }
  std::string_view name() const override { return "Bench"; }
  std::vector<MethodSpec> methods() const override { return {{"done", MethodKind::Promise}}; }
  json::object constants() override {
    gReads.firstStatement.set();
    return {};
  }
  TaskQueue& methodQueue() override { return probeQueue(); }
  void invoke(std::string_view, json::array arguments, Responder responder) override {
    if (!arguments.empty() && arguments[0] == true) std::abort();  // done(true): a store call failed
    gReads.done.set();
    responder.resolve(nullptr);
  }
};

std::unique_ptr<ScriptModule> makeProbe(const ModuleContext&) { return std::make_unique<ProbeModule>(); }
std::unique_ptr<ScriptModule> makeStore(const ModuleContext&) {
  return newKeyValueStoreModule(gReads.store, gReads.storeState);
}

// A bridge running `bundle` over a store of `keys` keys (legacy variant, a
// queue with its own thread), with the probe module "Bench"; ready once the
// bundle has read Host.modules.Bench.
class RuntimeStoreBench {
 public:
  RuntimeStoreBench(int64_t keys, const std::string& name, const std::string& bundle)
      : prepared_(keys, name), location_(environment_.writeBundle(bundle)) {
    gReads.storeState = testing::newStoreVariantState();
    StoreOptions options;
    options.variant = StoreVariant::Legacy;
    options.directory = prepared_.directory;
    gReads.store = std::make_shared<ScriptKeyValueStore>(options, defaultFileSystem(), gReads.storeState);
    ScriptBridge::Config config;
    config.delegate = &location_;
    config.modules = {&makeProbe, &makeStore};
    config.environment = &environment_.environment();
    bridge_ = std::make_unique<ScriptBridge>(std::move(config));
    gReads.firstStatement.wait();
  }
  ~RuntimeStoreBench() {
    bridge_.reset();
    testing::runMainLoopUntilIdle();
    std::promise<void> drained;
    gReads.storeState->queue().post([&drained] { drained.set_value(); });
    drained.get_future().wait();
    gReads.store.reset();
    gReads.storeState.reset();
  }

  // Sends the bundle the event "go" with `payload` and waits for its done().
  void run(json::object payload) {
    probeQueue().post([payload = std::move(payload)] { gReads.probe->sendEvent("go", payload); });
    gReads.done.wait();
  }

 private:
  QuietLog quiet_;
  PreparedStore prepared_;
  script::testing::BridgeTestEnvironment environment_;
  script::testing::FixedBundleLocation location_;
  std::unique_ptr<ScriptBridge> bridge_;
};

// 1,000 one-key getMany calls from the script, each awaited (a promise over
// the callback) before the next, at a store of 1,000 keys: the script's
// cost of a point read, module queue and reply included.
void BM_AwaitedGetManyThroughRuntime(benchmark::State& state) {
  RuntimeStoreBench bench(1000, "awaited", R"(
    const Store = Host.modules.LegacyKeyValueStore;
    const get = (key) => new Promise((resolve) => Store.getMany([key], (errors, results) => resolve(results)));
    Host.addListener('Bench', 'go', async ({ count, key }) => {
      for (let i = 0; i < count; ++i) await get(key);
      Bench.done();
    });
    // Read last: the benchmark starts once the listener is in place.
    const Bench = Host.modules.Bench;
  )");
  for (auto _ : state) bench.run(json::object{{"count", kAwaitedReads}, {"key", keyOf(1)}});
  state.SetItemsProcessed(state.iterations() * kAwaitedReads);
}

// The same 1,000 awaited reads as the first thing a fresh runtime does (the
// time), then again (counter warm_ms): what is cold the first time.
void BM_AwaitedGetManyFirstPass(benchmark::State& state) {
  double warm = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      RuntimeStoreBench bench(1000, "awaited-first", R"(
        const Store = Host.modules.LegacyKeyValueStore;
        const get = (key) => new Promise((resolve) => Store.getMany([key], (errors, results) => resolve(results)));
        Host.addListener('Bench', 'go', async ({ count, key }) => {
          for (let i = 0; i < count; ++i) await get(key);
          Bench.done();
        });
        const Bench = Host.modules.Bench;
      )");
      state.ResumeTiming();
      bench.run(json::object{{"count", kAwaitedReads}, {"key", keyOf(1)}});
      state.PauseTiming();
      auto start = std::chrono::steady_clock::now();
      bench.run(json::object{{"count", kAwaitedReads}, {"key", keyOf(1)}});
      warm += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.ResumeTiming();
  }
  state.counters["warm_ms"] = warm / static_cast<double>(state.iterations());
}

// 1,000 one-entry setMany calls from the script, each awaited before the
// next, at a store of 100 keys: each a durable write of the manifest (its
// atomic replace: written, synced, renamed, the folder synced), with the
// module queue and the reply. The host's side of bench/peer_bench.sh, whose
// peer does the same replace of the same manifest.
constexpr int kAwaitedWrites = 1000;
void BM_AwaitedSetManyThroughRuntime(benchmark::State& state) {
  RuntimeStoreBench bench(100, "awaited-set", R"(
    const Store = Host.modules.LegacyKeyValueStore;
    const set = (key, value) => new Promise((resolve, reject) => Store.setMany([[key, value]], (errors) => errors ? reject(errors) : resolve()));
    Host.addListener('Bench', 'go', async ({ count, key, value }) => {
      let failed = false;
      try {
        for (let i = 0; i < count; ++i) await set(key, value + i);
      } catch (e) { failed = true; }
      Bench.done(failed);
    });
    // Read last: the benchmark starts once the listener is in place.
    const Bench = Host.modules.Bench;
  )");
  for (auto _ : state) {
    bench.run(json::object{{"count", kAwaitedWrites}, {"key", keyOf(1)}, {"value", valueOf(1, true).substr(0, 90)}});
  }
  state.SetItemsProcessed(state.iterations() * kAwaitedWrites);
}

// The burst as a script makes it: 1,000 single-entry setMany calls fired
// one after another at a store of 1,000 keys, each value changed, then
// waiting for every callback. The script's conversions and the replies'
// delivery are in, beside BM_SetManyBurst's calls from the module's side.
void BM_SetManyBurstThroughRuntime(benchmark::State& state) {
  RuntimeStoreBench bench(1000, "burst-script", R"(
    const Store = Host.modules.LegacyKeyValueStore;
    const values = [];
    for (let i = 0; i < 1000; ++i) values.push(JSON.stringify({ id: i, theme: 'dark', locale: 'en-GB' }));
    Host.addListener('Bench', 'go', ({ count, round }) => {
      let replies = 0;
      let failed = false;
      for (let i = 0; i < count; ++i) {
        Store.setMany([['user:' + i + ':settings', values[i] + round]], (errors) => {
          failed = failed || errors !== null;
          if (++replies === count) Bench.done(failed);
        });
      }
    });
    // Read last: the benchmark starts once the listener is in place.
    const Bench = Host.modules.Bench;
  )");
  int round = 0;
  for (auto _ : state) bench.run(json::object{{"count", kBurstCalls}, {"round", round++ % 2}});
  state.SetItemsProcessed(state.iterations() * kBurstCalls);
}

// 1,000 point reads of SQLite, one statement step each, at a table of 1,000
// rows (WAL, synchronous=FULL, as above).
void BM_SqlitePointReads(benchmark::State& state) {
  SqliteStore sqlite(1000);
  const std::string key = keyOf(1);
  for (auto _ : state) {
    for (int i = 0; i < kAwaitedReads; ++i) {
      std::string value = sqlite.readOne(key);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(state.iterations() * kAwaitedReads);
}

// ---- set-up: loading the manifest -------------------------------------------

void BM_SetUpManifestLoad(benchmark::State& state) {
  QuietLog quiet;
  PreparedStore prepared(state.range(0), "load");
  auto store = prepared.open();
  const json::array probe{json::string(keyOf(1))};
  for (auto _ : state) {
    state.PauseTiming();
    store->invalidate();  // frees the loaded manifest: teardown work, not loading
    state.ResumeTiming();
    json::array reply = store->getMany(probe);  // set-up, then one inline read
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(prepared.text.size()));
  state.counters["manifest_bytes"] = static_cast<double>(prepared.text.size());
}

// ---- one long value ----------------------------------------------------------

constexpr size_t kLongValueBytes = 100 * 1024;

void BM_LongValueWrite(benchmark::State& state) {
  QuietLog quiet;
  PreparedStore prepared(1000, "long");
  auto store = prepared.open();
  json::array entries;
  entries.emplace_back(json::array{"long", json::string(std::string(kLongValueBytes, 'v'))});
  if (!store->setMany(entries).at(0).is_null()) std::abort();  // the key's file exists from here on
  for (auto _ : state) {
    json::array reply = store->setMany(entries);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLongValueBytes));
}

// The floor: one durable atomic replace of a file of that size, in a
// directory like the store's.
void BM_LongValueFloor(benchmark::State& state) {
  PreparedStore prepared(1000, "longfloor");
  const std::string value(kLongValueBytes, 'v');
  const std::string path = prepared.directory + "/" + kvformat::valueFileName("long").value();
  for (auto _ : state) {
    if (!defaultFileSystem().writeFileAtomically(path, value).ok()) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLongValueBytes));
}

void BM_SqliteLongValueUpsert(benchmark::State& state) {
  SqliteStore sqlite(1000);
  const std::string key = "long";
  const std::string values[2] = {std::string(kLongValueBytes, 'v'), std::string(kLongValueBytes, 'w')};
  int round = 0;
  for (auto _ : state) {
    sqlite.upsertOne(key, values[round]);
    round ^= 1;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLongValueBytes));
}

// ---- the serialiser alone ----------------------------------------------------

void BM_SerializeManifest(benchmark::State& state) {
  json::object manifest;
  for (int64_t i = 0; i < state.range(0); ++i) {
    std::string value = valueOf(i);
    if (utf16Length(value) > kvformat::kInlineValueLimit) {
      manifest[keyOf(i)] = nullptr;
    } else {
      manifest[keyOf(i)] = value;
    }
  }
  kvformat::JsonText buffer;
  for (auto _ : state) {
    kvformat::serializeManifest(manifest, buffer);
    benchmark::DoNotOptimize(buffer.view().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer.size()));
}

// The text of a manifest of `count` inline values.
std::string inlineManifestText(int64_t count) {
  json::object manifest;
  for (int64_t i = 0; i < count; ++i) manifest[keyOf(i)] = valueOf(i, true);
  kvformat::JsonText text;
  kvformat::serializeManifest(manifest, text);
  return std::string(text.view());
}

// Reading manifest text with `parse`: the general JSON parser, or the
// manifest reader the store uses.
template <Result<json::value> (*parse)(std::string_view)>
void BM_ParseManifestText(benchmark::State& state) {
  const std::string text = inlineManifestText(state.range(0));
  for (auto _ : state) {
    auto parsed = parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_SetManyOneShortEntry)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetManyFloor)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetManyPairedWithFloor)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteUpsert)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AwaitedSetManyThroughRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetManyBurst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteBurst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetMany100Inline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqlitePointRead100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AwaitedGetManyThroughRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AwaitedGetManyFirstPass)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SetManyBurstThroughRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePointReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetUpManifestLoad)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongValueWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongValueFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteLongValueUpsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerializeManifest)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseManifestText<kvformat::parseJson>)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseManifestText<kvformat::parseManifest>)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorin

BENCHMARK_MAIN();
