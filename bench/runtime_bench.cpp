// The script runtime's costs against the bare engine:
//  - launch: from creating the bridge to the bundle's first statement, against
//    a program that makes a context group and context and evaluates the same
//    bundle on its own thread;
//  - round trip: a no-op module operation from the script to its module queue
//    and back into the script's callback, against a bare native-function call
//    and against the floor of any such hand-off: a bare ping-pong between two
//    threads that wake each other as the two queues do;
//  - a press: a tap handed to the screen's press path on its thread (a serial
//    queue playing the main thread) to the script's viewEvent listener,
//    which calls the no-op (the time to that call is the press's), beside a
//    module event to a listener making the same call (the same hand-offs
//    without the screen).
// Launch times are per launch; round-trip times are per batch of kBatch calls
// made one after the other, with the median and 90th percentile of a single
// call as the counters call_median_us and call_p90_us.
#include <JavaScriptCore/JavaScript.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "base/file_url.h"
#include "base/mutex.h"
#include "base/spin_wait.h"
#include "base/run_loop.h"
#include "bench/bench_mark.h"
#include "runtime/blob_prelude.h"
#include "runtime/fetch_prelude.h"
#include "runtime/script_bridge.h"
#include "runtime/text_prelude.h"
#include "runtime/websocket_prelude.h"
#include "runtime/xhr_prelude.h"
#include "testing/main_loop.h"
#include "testing/script_test_support.h"
#include "ui/press_tracker.h"
#include "ui/ui_manager_module.h"
#include "ui/ui_surface.h"

namespace quorin {
namespace {

using Clock = std::chrono::steady_clock;
using script::testing::BridgeTestEnvironment;
using script::testing::FixedBundleLocation;

// The bundle body both launches run; its first statement is the mark.
constexpr const char* kBundleBody = "\nvar items = [1, 2, 3].map((v) => v * 2);\n";

using bench::Mark;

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

// A bundle of an app's size, about 1 MB of script: the web preludes (54 KB)
// twenty times over, each a function that is made but not called, as a
// bundle's module factories are until they are required. The engine parses
// it all before the first statement runs.
std::string largeBundleBody() {
  std::string body = kBundleBody;
  for (int copy = 0; copy < 20; ++copy) {
    for (const char* prelude : {script::kTextPreludeSource, script::kBlobPreludeSource, script::kFetchPreludeSource,
                                script::kXhrPreludeSource, script::kWebSocketPreludeSource}) {
      body += "var module" + std::to_string(body.size()) + " = " + prelude + ";\n";
    }
  }
  return body;
}

void launchBridge(benchmark::State& state, const std::string& body) {
  BridgeTestEnvironment environment;
  FixedBundleLocation location(environment.writeBundle("Host.modules.Bench;" + body));
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    auto bridge = startBridge(location, environment);
    Clock::time_point reached = gBench.firstStatement.wait();
    state.SetIterationTime(seconds(reached - start));
    bridge.reset();
  }
  testing::runMainLoopUntilIdle();
}

void BM_LaunchBridge(benchmark::State& state) { launchBridge(state, kBundleBody); }
BENCHMARK(BM_LaunchBridge)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LaunchBridgeLargeBundle(benchmark::State& state) { launchBridge(state, largeBundleBody()); }
BENCHMARK(BM_LaunchBridgeLargeBundle)->UseManualTime()->Unit(benchmark::kMicrosecond);

JSValueRef bareMark(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  gBench.firstStatement.set();
  return JSValueMakeUndefined(ctx);
}

// The same work without the bridge: a thread that makes the group and the
// context, defines the mark and evaluates the bundle (from a file, as the
// bridge does).
void launchBareEngine(benchmark::State& state, const std::string& body) {
  BridgeTestEnvironment environment;
  std::string url = environment.writeBundle("mark();" + body);
  std::string path = pathFromFileUrl(url).value();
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

void BM_LaunchBareEngine(benchmark::State& state) { launchBareEngine(state, kBundleBody); }
BENCHMARK(BM_LaunchBareEngine)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LaunchBareEngineLargeBundle(benchmark::State& state) { launchBareEngine(state, largeBundleBody()); }
BENCHMARK(BM_LaunchBareEngineLargeBundle)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
  testing::runMainLoopUntilIdle();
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


// ---- the floor of a round trip -------------------------------------------------

// One side of a bare ping-pong. A message sets a flag under the mutex and
// wakes the waiter, as a post to the queues does. The module's queue sleeps
// on its condition variable at once; the JavaScript thread first looks for
// work for kSpinBeforeSleep (spinUntil), then sleeps.
class PingPongSide {
 public:
  explicit PingPongSide(bool spinsFirst) : spinsFirst_(spinsFirst) {}

  void send() {
    bool wake;
    {
      MutexLock lock(mutex_);
      pending_ = true;
      wake = sleeping_ || !spinsFirst_;
    }
    seen_.store(true, std::memory_order_release);  // for the spinner, once the lock is free
    if (wake) changed_.notifyOne();
  }
  void receive() {
    if (spinsFirst_) spinUntil([this] { return seen_.load(std::memory_order_acquire); });
    MutexLock lock(mutex_);
    sleeping_ = true;
    while (!pending_) changed_.wait(mutex_);
    sleeping_ = false;
    pending_ = false;
    seen_.store(false, std::memory_order_relaxed);
  }

 private:
  const bool spinsFirst_;
  Mutex mutex_;
  CondVar changed_;
  bool pending_ GUARDED_BY(mutex_) = false;
  bool sleeping_ GUARDED_BY(mutex_) = false;
  std::atomic<bool> seen_{false};
};

// Batches of kBatch hand-offs from a "script" thread to a "module" thread
// and back, timed at the module's side like the bridge's round trip. The
// script side spins before it sleeps when `scriptSpins` (as the JavaScript
// thread does), and works (busy) for `work` between a reply and its next
// call.
void pingPong(benchmark::State& state, bool scriptSpins, std::chrono::nanoseconds work) {
  PingPongSide script(scriptSpins);
  PingPongSide module(false);
  std::atomic<bool> stop{false};
  std::vector<Clock::time_point> calls;
  calls.reserve(kBatch);
  std::thread moduleThread([&] {
    for (;;) {
      module.receive();
      if (stop.load(std::memory_order_acquire)) return;
      calls.push_back(Clock::now());
      script.send();
    }
  });
  Gaps gaps;
  for (auto _ : state) {
    calls.clear();
    for (size_t i = 0; i < kBatch; ++i) {
      if (work.count() > 0) {
        const Clock::time_point until = Clock::now() + work;
        while (Clock::now() < until) {
        }
      }
      module.send();
      script.receive();
    }
    state.SetIterationTime(gaps.add(calls));
  }
  stop.store(true, std::memory_order_release);
  module.send();
  moduleThread.join();
  gaps.report(state);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kBatch - 1)));
}

// The bare hand-off. Arg 1: the script's side spins before it sleeps (the
// floor the bridge is held to); arg 0: both sides sleep at once.
void BM_RoundTripFloor(benchmark::State& state) { pingPong(state, state.range(0) != 0, {}); }
BENCHMARK(BM_RoundTripFloor)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The spinning floor with the script's share of a real round trip: arg ns of
// work between a reply and the next call (the JavaScript thread runs the
// callback and makes the call). With none, the next call reaches the module
// side before it has gone to sleep, so BM_RoundTripFloor/1 almost never pays
// for a wake-up; with a little, the module side is asleep at every call, as
// a module queue (which sleeps at once) is in the bridge's round trip.
void BM_RoundTripFloorWithWork(benchmark::State& state) {
  pingPong(state, true, std::chrono::nanoseconds(state.range(0)));
}
BENCHMARK(BM_RoundTripFloorWithWork)->Arg(500)->Arg(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Waits for the one no-op call an event's listener makes; returns the time
// it reached the module queue.
Clock::time_point listenerCall() {
  gBench.batchDone.wait();
  Clock::time_point heard;
  std::promise<void> copied;
  benchQueue().post([&] {
    heard = gBench.calls.front();
    copied.set_value();
  });
  copied.get_future().wait();
  return heard;
}

// The median and 90th percentile of `times` (seconds) as counters NAME_median_us, NAME_p90_us.
void reportLatencies(benchmark::State& state, std::vector<double> times, const std::string& name) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  state.counters[name + "_median_us"] = times[times.size() / 2] * 1e6;
  state.counters[name + "_p90_us"] = times[times.size() * 9 / 10] * 1e6;
}

// A module event to a script listener that calls the no-op once: the press
// path's two hand-offs (to the JavaScript thread, back to a module queue)
// without the screen, each to a thread asleep since the previous event.
void BM_EventToListener(benchmark::State& state) {
  BridgeTestEnvironment environment;
  FixedBundleLocation location(environment.writeBundle(R"(
    Host.addListener('Bench', 'go', () => Bench.noop(() => {}));
    const Bench = Host.modules.Bench;
  )"));
  auto bridge = startBridge(location, environment);
  gBench.firstStatement.wait();
  std::vector<double> events;
  for (auto _ : state) {
    Clock::time_point sent;
    benchQueue().post([&] {
      gBench.calls.clear();
      gBench.expected = 1;
      sent = Clock::now();
      gBench.module->sendEvent("go", boost::json::object{});
    });
    events.push_back(seconds(listenerCall() - sent));
    state.SetIterationTime(events.back());
  }
  reportLatencies(state, std::move(events), "event");
  bridge.reset();
  testing::runMainLoopUntilIdle();
}
BENCHMARK(BM_EventToListener)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// ---- a press ------------------------------------------------------------------

// No long press ever fires (a tap releases at once).
class NoPressTimers final : public ui::PressTimers {
 public:
  uint64_t start(std::chrono::milliseconds, std::function<void()>) override { return 1; }
  void cancel(uint64_t) override {}
};

// A tap on a pressable view (the press path of the window's pointer and of
// `quorin tap`) to the script's press listener, with the real runtime and
// UIManager module: the time from the tap on the screen's thread to the
// listener's Bench.noop call reaching the module queue. Set beside
// BM_RoundTripBridge's call_median_us (one script-to-module round trip).
void BM_PressToListener(benchmark::State& state) {
  std::unique_ptr<TaskQueue> screenQueue = newSerialQueue("bench-screen");
  auto onScreen = [&](auto work) {
    std::promise<void> done;
    screenQueue->post([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  };
  std::unique_ptr<ui::UiSurface> surface;
  onScreen([&] {
    surface = std::make_unique<ui::UiSurface>(ui::ScreenMetrics{390, 844, 1, 1}, std::make_unique<NoPressTimers>());
  });
  BridgeTestEnvironment environment;
  FixedBundleLocation location(environment.writeBundle(R"(
    const ui = Host.modules.UIManager;
    Host.addListener('UIManager', 'viewEvent', (event) => {
      if (event.type === 'press') Bench.noop(() => {});
    });
    ui.commit([['create', 2, 'View', {width: 100, height: 100, onPress: true}], ['insert', 1, 2, null]])
      .then(() => Bench.noop(() => {}));
    const Bench = Host.modules.Bench;
  )"));
  benchQueue().post([] {
    gBench.calls.clear();
    gBench.expected = 1;
  });
  ScriptBridge::Config config;
  config.delegate = &location;
  config.modules = {&makeBench,
                    [&](const ModuleContext&) { return ui::newUIManagerModule(surface.get(), *screenQueue); }};
  config.environment = &environment.environment();
  auto bridge = std::make_unique<ScriptBridge>(std::move(config));
  gBench.firstStatement.wait();
  gBench.batchDone.wait();  // the view is committed and laid out
  std::vector<double> presses;
  for (auto _ : state) {
    std::promise<void> reset;
    benchQueue().post([&] {
      gBench.calls.clear();
      gBench.expected = 1;
      reset.set_value();
    });
    reset.get_future().wait();
    Clock::time_point tapped;
    std::optional<int64_t> target;
    onScreen([&] {
      tapped = Clock::now();
      target = surface->presses().tap(50, 50);
    });
    if (target != 2) {
      state.SkipWithError("the tap found no pressable view");
      break;  // no listener call would come
    }
    presses.push_back(seconds(listenerCall() - tapped));
    state.SetIterationTime(presses.back());
  }
  reportLatencies(state, std::move(presses), "press");
  bridge.reset();
  onScreen([&] { surface.reset(); });
  testing::runMainLoopUntilIdle();
}
BENCHMARK(BM_PressToListener)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace quorin

BENCHMARK_MAIN();
