// `quorin store dump` of a large store beside `cat` of the same files in one
// run (the floor of reading them), both writing to /dev/null.
//
//   build-<dir>/bench/store_tool_bench [--benchmark_min_time=...]
//
// The store (100,000 keys, one in ten a 4 KiB file value) goes under
// $QUORIN_BENCH_DIR (default: the current directory) and is removed at the
// end. Each iteration runs both programs once; `ratio` is dump / cat.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json/object.hpp>

#include "bench/child_run.h"
#include "modules/key_value_store/kv_store_format.h"

namespace quorin {
namespace {

constexpr int kKeys = 100000;
constexpr size_t kFileValueSize = 4096;

struct BenchStore {
  std::string root;
  std::string bundle;
  std::string container;
  std::string store;
  std::vector<std::string> storeFiles;  // names inside `store`, manifest first

  BenchStore() {
    const char* configured = std::getenv("QUORIN_BENCH_DIR");
    root = (std::filesystem::path(configured ? configured : ".") / ("store_tool_bench_" + std::to_string(::getpid())))
               .string();
    bundle = root + "/Bench.app";
    container = root + "/container";
    store = container + "/Library/Application Support/com.quorin.bench/KeyValueStore_V1";
    std::filesystem::create_directories(bundle);
    std::filesystem::create_directories(store);
    std::ofstream(bundle + "/Info.json") << R"({"bundleIdentifier":"com.quorin.bench"})";
    boost::json::object manifest;
    storeFiles.push_back(std::string(kvformat::kManifestFileName));
    for (int i = 0; i < kKeys; ++i) {
      std::string key = "user:" + std::to_string(i) + ":settings";
      if (i % 10 == 0) {
        std::string value(kFileValueSize, 'v');
        value.replace(0, key.size(), key);
        std::string name = kvformat::valueFileName(key).value();
        std::ofstream(store + "/" + name, std::ios::binary) << value;
        storeFiles.push_back(std::move(name));
        manifest[key] = nullptr;
      } else {
        manifest[key] = "{\"id\":" + std::to_string(i) + ",\"theme\":\"dark\",\"path\":\"a/b\",\"note\":\"line\\n\"}";
      }
    }
    kvformat::JsonText text;
    kvformat::serializeManifest(manifest, text);
    std::ofstream(store + "/manifest.json", std::ios::binary) << text.view();
  }
  ~BenchStore() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

void BM_StoreDumpPairedWithCat(benchmark::State& state) {
  static BenchStore store;
  const std::vector<std::string> dump = {std::string(QUORIN_APP_DIR) + "/quorin", "store", "dump", "--main-bundle",
                                         store.bundle, "--container", store.container};
  std::vector<std::string> cat = {"/bin/cat"};
  cat.insert(cat.end(), store.storeFiles.begin(), store.storeFiles.end());
  double dumpTotal = 0;
  double catTotal = 0;
  for (auto _ : state) {
    double dumpSeconds = bench::runChild(dump, store.root).seconds;
    double catSeconds = bench::runChild(cat, store.store).seconds;
    dumpTotal += dumpSeconds;
    catTotal += catSeconds;
    state.SetIterationTime(dumpSeconds);
  }
  state.counters["cat_ms"] = benchmark::Counter(1000 * catTotal / static_cast<double>(state.iterations()));
  state.counters["ratio"] = benchmark::Counter(dumpTotal / catTotal);
}
BENCHMARK(BM_StoreDumpPairedWithCat)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace quorin

BENCHMARK_MAIN();
