// The script runtime's costs against the bare engine:
//  - launch: from creating the bridge to the bundle's first statement, against
//    a program that makes a context group and context and evaluates the same
//    bundle on its own thread;
//  - round trip: a no-op module operation from the script to its module queue
//    and back into the script's callback, against a bare native-function call.
// Launch times are per launch; round-trip times are per batch of kBatch calls
// made one after the other, with the median and 90th percentile of a single
// call as the counters call_median_us and call_p90_us.
#include <JavaScriptCore/JavaScript.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "base/mutex.h"
#include "base/run_loop.h"
#include "runtime/script_bridge.h"
#include "testing/script_test_support.h"

namespace quorin {
namespace {

using Clock = std::chrono::steady_clock;
using script::testing::BridgeTestEnvironment;
using script::testing::FixedBundleLocation;

// The bundle body both launches run; its first statement is the mark.
constexpr const char* kBundleBody = "\nvar items = [1, 2, 3].map((v) => v * 2);\n";

// One signal from another thread, with the time it was given.
class Mark {
 public:
  void set() {
    Clock::time_point now = Clock::now();
    {
      MutexLock lock(mutex_);
      at_ = now;
      set_ = true;
    }
    changed_.notifyAll();
  }
  Clock::time_point wait() {
    MutexLock lock(mutex_);
    while (!set_) changed_.wait(mutex_);
    set_ = false;
    return at_;
  }

 private:
  Mutex mutex_;
  CondVar changed_;
  Clock::time_point at_;
  bool set_ = false;
};

TaskQueue& benchQueue() {
  static std::unique_ptr<TaskQueue> queue = newSerialQueue("bench-module");
  return *queue;
}

// What the Bench module reports to the benchmark thread.
struct BenchState {
  Mark firstStatement;     // the bundle read Host.modules.Bench (its constants)
  Mark batchDone;          // the last round trip of a batch has reached the module
  std::vector<Clock::time_point> calls;  // module queue only: when each noop arrived
  size_t expected = 0;                   // module queue only
  ScriptModule* module = nullptr;        // the live module, for sending "go"
};
BenchState gBench;

// Module "Bench": constants mark the first statement; noop(callback) answers
// at once and records when it arrived.
class BenchModule final : public ScriptModule {
 public:
  BenchModule() { gBench.module = this; }
  ~BenchModule() override { gBench.module = nullptr; }
  std::string_view name() const override { return "Bench"; }
  std::vector<MethodSpec> methods() const override { return {{"noop", MethodKind::Callback}}; }
  boost::json::object constants() override {
    gBench.firstStatement.set();
    return {};
  }
  TaskQueue& methodQueue() override { return benchQueue(); }
  void invoke(std::string_view, boost::json::array arguments, Responder responder) override {
    gBench.calls.push_back(Clock::now());
    responder.reply(std::move(arguments));
    if (gBench.calls.size() == gBench.expected) gBench.batchDone.set();
  }
};

std::unique_ptr<ScriptModule> makeBench(const ModuleContext&) { return std::make_unique<BenchModule>(); }

std::unique_ptr<ScriptBridge> startBridge(FixedBundleLocation& location, const BridgeTestEnvironment& environment) {
  ScriptBridge::Config config;
  config.delegate = &location;
  config.modules = {&makeBench};
  config.environment = &environment.environment();
  return std::make_unique<ScriptBridge>(std::move(config));
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Collects the gaps between successive calls over all batches of a run.
class Gaps {
 public:
  // Adds the gaps of one batch; returns the batch's whole duration.
  double add(const std::vector<Clock::time_point>& times) {
    for (size_t i = 1; i < times.size(); ++i) gaps_.push_back(seconds(times[i] - times[i - 1]));
    return times.size() < 2 ? 0 : seconds(times.back() - times.front());
  }
  // The median and the 90th percentile, in microseconds, as counters.
  void report(benchmark::State& state) {
    if (gaps_.empty()) return;
    auto at = [&](double q) {
      auto it = gaps_.begin() + static_cast<long>(q * static_cast<double>(gaps_.size() - 1));
      std::nth_element(gaps_.begin(), it, gaps_.end());
      return *it * 1e6;
    };
    state.counters["call_median_us"] = at(0.5);
    state.counters["call_p90_us"] = at(0.9);
  }

 private:
  std::vector<double> gaps_;
};

// The engine alone: a context group and context made on the calling thread,
// with one native function as a global.
class BareContext {
 public:
  BareContext(const char* functionName, JSObjectCallAsFunctionCallback function)
      : group_(JSContextGroupCreate()), ctx_(JSGlobalContextCreateInGroup(group_, nullptr)) {
    JSStringRef name = JSStringCreateWithUTF8CString(functionName);
    JSObjectSetProperty(ctx_, JSContextGetGlobalObject(ctx_), name, JSObjectMakeFunctionWithCallback(ctx_, name, function),
                        kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
  }
  ~BareContext() {
    JSGlobalContextRelease(ctx_);
    JSContextGroupRelease(group_);
  }
  BareContext(const BareContext&) = delete;
  BareContext& operator=(const BareContext&) = delete;

  void evaluate(const std::string& text) {
    JSStringRef source = JSStringCreateWithUTF8CString(text.c_str());
    JSEvaluateScript(ctx_, source, nullptr, nullptr, 1, nullptr);
    JSStringRelease(source);
  }

 private:
  JSContextGroupRef group_;
  JSGlobalContextRef ctx_;
};

// ---- launch -------------------------------------------------------------------

void BM_LaunchBridge(benchmark::State& state) {
  BridgeTestEnvironment environment;
  FixedBundleLocation location(environment.writeBundle(std::string("Host.modules.Bench;") + kBundleBody));
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    auto bridge = startBridge(location, environment);
    Clock::time_point reached = gBench.firstStatement.wait();
    state.SetIterationTime(seconds(reached - start));
    bridge.reset();
  }
  MainRunLoop::shared().runUntilIdleForTesting();
}
BENCHMARK(BM_LaunchBridge)->UseManualTime()->Unit(benchmark::kMicrosecond);

JSValueRef bareMark(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  gBench.firstStatement.set();
  return JSValueMakeUndefined(ctx);
}

// The same work without the bridge: a thread that makes the group and the
// context, defines the mark and evaluates the bundle (from a file, as the
// bridge does).
void BM_LaunchBareEngine(benchmark::State& state) {
  BridgeTestEnvironment environment;
  std::string url = environment.writeBundle(std::string("mark();") + kBundleBody);
  std::string path = url.substr(std::string("file://").size());
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    std::thread thread([&] {
      std::string text;
      if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
        std::fclose(file);
      }
      BareContext bare("mark", &bareMark);
      bare.evaluate(text);
    });
    Clock::time_point reached = gBench.firstStatement.wait();
    thread.join();
    state.SetIterationTime(seconds(reached - start));
  }
}
BENCHMARK(BM_LaunchBareEngine)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- round trip ---------------------------------------------------------------

constexpr size_t kBatch = 2000;

// The script makes kBatch calls in a row, each from the previous one's
// callback; the gap between two arrivals at the module is one full round
// trip (module queue -> script callback -> next call -> module queue).
// Each benchmark iteration is one batch.
void BM_RoundTripBridge(benchmark::State& state) {
  BridgeTestEnvironment environment;
  FixedBundleLocation location(environment.writeBundle(R"(
    Host.addListener('Bench', 'go', ({ count }) => {
      let n = 0;
      const step = () => { if (++n < count) Bench.noop(step); };
      Bench.noop(step);
    });
    // Read last: the benchmark starts once the listener is in place.
    const Bench = Host.modules.Bench;
  )"));
  auto bridge = startBridge(location, environment);
  gBench.firstStatement.wait();
  Gaps gaps;
  for (auto _ : state) {
    benchQueue().post([] {
      gBench.calls.clear();
      gBench.calls.reserve(kBatch);
      gBench.expected = kBatch;
      gBench.module->sendEvent("go", boost::json::object{{"count", kBatch}});
    });
    gBench.batchDone.wait();
    std::vector<Clock::time_point> calls;
    std::promise<void> copied;
    benchQueue().post([&] {
      calls = gBench.calls;
      copied.set_value();
    });
    copied.get_future().wait();
    state.SetIterationTime(gaps.add(calls));
  }
  gaps.report(state);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kBatch - 1)));
  bridge.reset();
  MainRunLoop::shared().runUntilIdleForTesting();
}
BENCHMARK(BM_RoundTripBridge)->UseManualTime()->Unit(benchmark::kMicrosecond);

std::vector<Clock::time_point>* gBareCalls = nullptr;

JSValueRef bareNoop(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  gBareCalls->push_back(Clock::now());
  return JSValueMakeUndefined(ctx);
}

// A script loop calling a native function kBatch times on the engine's own
// thread: the gap between two calls.
void BM_RoundTripBareEngine(benchmark::State& state) {
  BareContext bare("noop", &bareNoop);
  std::string loop = "for (let i = 0; i < " + std::to_string(kBatch) + "; ++i) noop(i);";
  std::vector<Clock::time_point> calls;
  gBareCalls = &calls;
  Gaps gaps;
  for (auto _ : state) {
    calls.clear();
    calls.reserve(kBatch);
    bare.evaluate(loop);
    state.SetIterationTime(gaps.add(calls));
  }
  gaps.report(state);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kBatch - 1)));
  gBareCalls = nullptr;
}
BENCHMARK(BM_RoundTripBareEngine)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorin

BENCHMARK_MAIN();
