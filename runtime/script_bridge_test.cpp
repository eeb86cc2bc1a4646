// End-to-end tests of the bridge: tiny bundles run on the real engine and
// talk to test modules defined here.
#include "runtime/script_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <boost/json.hpp>

#include "base/log.h"
#include "base/mutex.h"
#include "base/run_loop.h"
#include "testing/script_test_support.h"

namespace quorin {
namespace {

using script::testing::BridgeTestEnvironment;
using script::testing::FixedBundleLocation;
namespace json = boost::json;

// ---- test modules ------------------------------------------------------------

TaskQueue& moduleQueue() {
  static std::unique_ptr<TaskQueue> queue = newSerialQueue("test-modules");
  return *queue;
}

// What the script reports, and what the test snapshots at each report.
struct Probe {
  Mutex mutex;
  CondVar changed;
  std::vector<json::value> reports GUARDED_BY(mutex);
  std::vector<json::value> snapshots GUARDED_BY(mutex);
  std::function<json::value()> snapshot;                 // set before the bridge starts

  void reset() {
    MutexLock lock(mutex);
    reports.clear();
    snapshots.clear();
    snapshot = nullptr;
  }
  // Waits until `count` reports have arrived; returns them.
  std::vector<json::value> waitFor(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    MutexLock lock(mutex);
    while (reports.size() < count && changed.waitUntil(mutex, deadline)) {
    }
    EXPECT_GE(reports.size(), count) << "the script sent " << reports.size() << " of " << count << " reports";
    return reports;
  }
};
Probe gProbe;

// Module "Probe": report(value, callback) records `value` (and a snapshot made
// before the reply, so it shows the state before the script goes on).
class ProbeModule final : public ScriptModule {
 public:
  std::string_view name() const override { return "Probe"; }
  std::vector<MethodSpec> methods() const override { return {{"report", MethodKind::Callback}}; }
  TaskQueue& methodQueue() override { return moduleQueue(); }
  void invoke(std::string_view, json::array arguments, Responder responder) override {
    {
      MutexLock lock(gProbe.mutex);
      gProbe.snapshots.push_back(gProbe.snapshot ? gProbe.snapshot() : json::value());
      gProbe.reports.push_back(arguments.empty() ? json::value() : arguments[0]);
    }
    gProbe.changed.notifyAll();
    responder.reply({});
  }
};

// Counters the tests read. Atomic: touched on the JavaScript thread and the
// module queue.
struct EchoCounters {
  std::atomic<int> created{0};
  std::atomic<int> constantsGathered{0};
  std::atomic<int> invalidated{0};
  std::atomic<int> destroyed{0};
  Mutex mutex;
  std::vector<json::array> received GUARDED_BY(mutex);
  std::optional<Responder> held GUARDED_BY(mutex);  // the "hold" call's responder
  void reset() {
    created = constantsGathered = invalidated = destroyed = 0;
    MutexLock lock(mutex);
    received.clear();
    held.reset();
  }
};
EchoCounters gEcho;

// Module "Echo": answers with what it was given, in each way an operation can.
class EchoModule final : public ScriptModule {
 public:
  EchoModule() { ++gEcho.created; }
  ~EchoModule() override { ++gEcho.destroyed; }
  std::string_view name() const override { return "Echo"; }
  std::vector<MethodSpec> methods() const override {
    return {{"echo", MethodKind::Callback},     {"twice", MethodKind::Callback},
            {"silent", MethodKind::Callback},   {"hold", MethodKind::Callback},
            {"resolve", MethodKind::Promise},   {"reject", MethodKind::Promise}};
  }
  json::object constants() override {
    ++gEcho.constantsGathered;
    return {{"answer", 42}, {"label", "echo"}};
  }
  TaskQueue& methodQueue() override { return moduleQueue(); }
  void invoke(std::string_view method, json::array arguments, Responder responder) override {
    {
      MutexLock lock(gEcho.mutex);
      gEcho.received.push_back(arguments);
    }
    if (method == "echo") {
      responder.reply(std::move(arguments));
    } else if (method == "twice") {
      responder.reply({"first"});
      responder.reply({"second"});
    } else if (method == "silent") {
      // No answer: the responder answers with an error as it goes.
    } else if (method == "hold") {
      MutexLock lock(gEcho.mutex);
      gEcho.held.emplace(std::move(responder));
    } else if (method == "resolve") {
      responder.resolve(arguments.empty() ? json::value() : arguments[0]);
    } else if (method == "reject") {
      responder.reject("E_TEST", "refused on purpose");
    }
  }
  void invalidate() override { ++gEcho.invalidated; }
};

// Module "Publisher": publish(eventName, payload, callback) sends the event
// (dropped unless the script listens) and answers whether it was listened to.
class PublisherModule final : public ScriptModule {
 public:
  std::string_view name() const override { return "Publisher"; }
  std::vector<MethodSpec> methods() const override { return {{"publish", MethodKind::Callback}}; }
  TaskQueue& methodQueue() override { return moduleQueue(); }
  void invoke(std::string_view, json::array arguments, Responder responder) override {
    bool observed = isObserved();
    if (arguments.size() == 2 && arguments[0].is_string()) {
      sendEvent(arguments[0].get_string(), arguments[1]);
    }
    responder.reply({observed});
  }
};

std::unique_ptr<ScriptModule> makeProbe(const ModuleContext&) { return std::make_unique<ProbeModule>(); }
std::unique_ptr<ScriptModule> makeEcho(const ModuleContext&) { return std::make_unique<EchoModule>(); }
std::unique_ptr<ScriptModule> makePublisher(const ModuleContext&) { return std::make_unique<PublisherModule>(); }

// Records what the log facility is given while it lives.
class LogRecorder {
 public:
  LogRecorder()
      : capture_([this](LogLevel level, bool, std::string_view message) {
          MutexLock lock(mutex_);
          lines_.emplace_back(level, std::string(message));
        }) {}
  std::vector<std::string> at(LogLevel level) const {
    MutexLock lock(mutex_);
    std::vector<std::string> found;
    for (const auto& [lineLevel, text] : lines_) {
      if (lineLevel == level) found.push_back(text);
    }
    return found;
  }

 private:
  mutable Mutex mutex_;
  std::vector<std::pair<LogLevel, std::string>> lines_ GUARDED_BY(mutex_);
  ScopedLogCaptureForTesting capture_;                   // last: its sink uses the fields above
};

// A bundle's common start: `report(value)` sends a value to the test.
constexpr const char* kReport = "const report = (v) => Host.modules.Probe.report(v, () => {});\n";

class ScriptBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gProbe.reset();
    gEcho.reset();
  }
  void TearDown() override {
    bridge_.reset();
    MainRunLoop::shared().runUntilIdleForTesting();
  }

  // Starts a bridge on a bundle made of kReport and `source`.
  ScriptBridge& start(const std::string& source, json::value launchOptions = nullptr) {
    location_.setLocation(environment_.writeBundle(std::string(kReport) + source));
    return startAt(std::move(launchOptions));
  }
  ScriptBridge& startAt(json::value launchOptions = nullptr) {
    ScriptBridge::Config config;
    config.delegate = &location_;
    config.launchOptions = std::move(launchOptions);
    config.modules = {&makeProbe, &makeEcho, &makePublisher};
    config.environment = &environment_.environment();
    config.observer.rootComponentStarted = [this] { ++componentsStarted_; };
    config.observer.fatalError = [this](const std::string& message) { fatal_.push_back(message); };
    config.observer.bundleLocationAnswered = [this](const std::optional<std::string>& url) {
      answers_.push_back(url);
    };
    bridge_ = std::make_unique<ScriptBridge>(std::move(config));
    return *bridge_;
  }

  // The one report a bundle sends, as JSON text.
  std::string onlyReport() {
    auto reports = gProbe.waitFor(1);
    return reports.empty() ? std::string("(none)") : json::serialize(reports.back());
  }

  BridgeTestEnvironment environment_;
  FixedBundleLocation location_{std::nullopt};
  std::unique_ptr<ScriptBridge> bridge_;
  int componentsStarted_ = 0;
  std::vector<std::string> fatal_;
  std::vector<std::optional<std::string>> answers_;
};

// ---- tests -----------------------------------------------------------------------

// The bundle runs, a module call reaches its queue and the callback gets the reply.
TEST_F(ScriptBridgeTest, RunsBundleAndCallsModule) {
  start("Host.modules.Echo.echo('hi', 2, (a, b) => report([a, b]));");
  EXPECT_EQ(onlyReport(), R"(["hi",2])");
  EXPECT_EQ(location_.asks, 1);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_TRUE(answers_[0].has_value());
}

// ---- conversion ------------------------------------------------------------------

struct RoundTrip {
  const char* name;
  const char* script;    // the value passed to Echo.echo
  const char* received;  // what the module gets, as JSON text ("" when an error is expected)
  const char* error;     // part of the error message when the value cannot pass
};

// Each value goes to the module as JSON and comes back to the script; the
// script checks what came back against the original (or against null where
// JSON has no such value) and reports it with its type.
const RoundTrip kRoundTrips[] = {
    {"Null", "null", "[null]", nullptr},
    {"UndefinedBecomesNull", "undefined", "[null]", nullptr},
    {"True", "true", "[true]", nullptr},
    {"Integer", "42", "[42]", nullptr},
    {"NegativeInteger", "-7", "[-7]", nullptr},
    {"LargestExactInteger", "2 ** 53", "[9007199254740992]", nullptr},
    {"BeyondExactIsDouble", "2 ** 53 * 4", "[3.602879701896397E16]", nullptr},
    {"Fraction", "1.5", "[1.5E0]", nullptr},
    {"NaNBecomesNull", "NaN", "[null]", nullptr},
    {"InfinityBecomesNull", "-Infinity", "[null]", nullptr},
    {"Ascii", "'plain'", R"(["plain"])", nullptr},
    {"NonAscii", "'gr\\u00fc\\u00df \\u65e5\\u672c'", "[\"gr\u00fc\u00df \u65e5\u672c\"]", nullptr},
    {"NonBmp", "'\\u{1F600}x'", "[\"\U0001F600x\"]", nullptr},
    {"EmptyString", "''", R"([""])", nullptr},
    {"Nested", "{a: [1, {b: 'c'}], d: {}, e: []}", R"([{"a":[1,{"b":"c"}],"d":{},"e":[]}])", nullptr},
    {"ProtoKeyStaysAMember", "JSON.parse('{\"__proto__\": {\"a\": 1}}')", R"([{"__proto__":{"a":1}}])", nullptr},
    {"ArrayHoleIsNull", "[1, , 3]", "[[1,null,3]]", nullptr},
    {"Function", "() => 1", "", "a function cannot be passed"},
    {"NestedFunction", "{f: function () {}}", "", "a function cannot be passed"},
    {"LoneSurrogate", "'a\\uD800b'", "", "text without a UTF-8 form"},
    {"LoneSurrogateKey", "{['\\uDC00']: 1}", "", "text without a UTF-8 form"},
    {"Cycle", "(() => { const o = {}; o.self = o; return o; })()", "", "contains itself"},
    {"Symbol", "Symbol('s')", "", "symbol"},
};

class RoundTripTest : public ScriptBridgeTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTest, ConvertsBothWays) {
  const RoundTrip& c = GetParam();
  start(std::string(R"(
    const same = (a, b) => {
      if (b === undefined || (typeof b === 'number' && !isFinite(b))) return a === null;
      if (typeof b === 'object' && b !== null) return JSON.stringify(a) === JSON.stringify(b);
      return a === b;
    };
    const original = )") + c.script + R"(;
    Host.modules.Echo.echo(original, (...args) => {
      const error = args.length === 1 && args[0] && args[0].code === 'E_INVALID_ARGUMENT' ? args[0].message : null;
      report({ error, same: error === null && args.length === 1 && same(args[0], original) });
    });
  )");
  json::value result = gProbe.waitFor(1).back();
  if (c.error) {
    ASSERT_TRUE(result.at("error").is_string()) << json::serialize(result);
    EXPECT_NE(std::string(result.at("error").get_string()).find(c.error), std::string::npos)
        << json::serialize(result);
    MutexLock lock(gEcho.mutex);
    EXPECT_TRUE(gEcho.received.empty()) << "the module must not be called";
  } else {
    EXPECT_TRUE(result.at("error").is_null()) << json::serialize(result);
    EXPECT_EQ(result.at("same"), true) << json::serialize(result);
    MutexLock lock(gEcho.mutex);
    ASSERT_EQ(gEcho.received.size(), 1u);
    EXPECT_EQ(json::serialize(gEcho.received[0]), c.received);
  }
}

INSTANTIATE_TEST_SUITE_P(Values, RoundTripTest, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& param) { return std::string(param.param.name); });

// Integral numbers reach the module as int64, others as double.
TEST_F(ScriptBridgeTest, NumbersKeepTheirKind) {
  start("Host.modules.Echo.echo(3, 3.25, -0, 2 ** 53 + 2, () => report('done'));");
  gProbe.waitFor(1);
  MutexLock lock(gEcho.mutex);
  ASSERT_EQ(gEcho.received.size(), 1u);
  const json::array& args = gEcho.received[0];
  ASSERT_EQ(args.size(), 4u);
  EXPECT_TRUE(args[0].is_int64());
  EXPECT_TRUE(args[1].is_double());
  EXPECT_TRUE(args[2].is_int64());
  EXPECT_TRUE(args[3].is_double());
}

// ---- operations ------------------------------------------------------------------

// A reply answered twice reaches the callback once; a module that never
// answers still gets the callback called once, with an error object.
TEST_F(ScriptBridgeTest, CallbackIsCalledExactlyOnce) {
  start(R"(
    let twice = 0, silent = [];
    Host.modules.Echo.twice((...a) => { ++twice; });
    Host.modules.Echo.silent((...a) => { silent.push(a); });
    // Echo's queue is serial: this answer comes after both calls above.
    Host.modules.Echo.echo(0, () => setTimeout(() => report({ twice, silent }), 0));
  )");
  json::value result = gProbe.waitFor(1).back();
  EXPECT_EQ(result.at("twice"), 1);
  ASSERT_EQ(result.at("silent").as_array().size(), 1u);
  const json::array& silentArgs = result.at("silent").as_array()[0].as_array();
  ASSERT_EQ(silentArgs.size(), 1u);
  EXPECT_TRUE(silentArgs[0].as_object().contains("message"));
}

// A promise-style operation resolves with the value, or rejects with an
// Error carrying the reject's code and message.
TEST_F(ScriptBridgeTest, PromiseResolvesAndRejects) {
  start(R"(
    const results = {};
    Host.modules.Echo.resolve({ k: [1, 'two'] })
      .then((v) => { results.resolved = v; return Host.modules.Echo.reject(); })
      .catch((e) => { results.isError = e instanceof Error; results.code = e.code; results.message = e.message; })
      .then(() => report(results));
  )");
  EXPECT_EQ(onlyReport(),
            R"({"resolved":{"k":[1,"two"]},"isError":true,"code":"E_TEST","message":"refused on purpose"})");
}

// A long chain of calls, each from the previous callback, completes (values
// and callbacks survive the collector running in between).
TEST_F(ScriptBridgeTest, LongCallChainCompletes) {
  start(R"(
    let n = 0;
    const step = () => { if (++n < 20000) Host.modules.Echo.echo({ n, text: 'x'.repeat(n % 50) }, step); else report(n); };
    step();
  )");
  EXPECT_EQ(onlyReport(), "20000");
}

// Wrong arguments: a missing callback is a TypeError thrown at the call, a
// function passed to a promise-style operation a rejection.
TEST_F(ScriptBridgeTest, WrongArgumentsAreErrorsNotCrashes) {
  start(R"(
    const results = {};
    try { Host.modules.Echo.echo(1, 2); } catch (e) { results.thrown = e instanceof TypeError; results.text = e.message; }
    Host.modules.Echo.resolve(() => 0).then(
      () => { results.rejected = false; },
      (e) => { results.rejected = e.code; })
      .then(() => report(results));
  )");
  json::value result = gProbe.waitFor(1).back();
  EXPECT_EQ(result.at("thrown"), true);
  EXPECT_NE(std::string(result.at("text").as_string()).find("Host.modules.Echo.echo"), std::string::npos);
  EXPECT_EQ(result.at("rejected"), "E_INVALID_ARGUMENT");
}

// Constants are gathered on the first read of the module and only then.
TEST_F(ScriptBridgeTest, ConstantsAreGatheredOnceOnFirstRead) {
  gProbe.snapshot = [] { return json::value(gEcho.constantsGathered.load()); };
  start(R"(
    Host.modules.Probe.report('before', () => {
      const first = Host.modules.Echo.answer;
      const again = Host.modules.Echo.label;
      report({ first, again, typeofEcho: typeof Host.modules.Echo.echo });
    });
  )");
  auto reports = gProbe.waitFor(2);
  MutexLock lock(gProbe.mutex);
  EXPECT_EQ(gProbe.snapshots[0], 0) << "gathered before the script read the module";
  EXPECT_EQ(json::serialize(reports[1]), R"({"first":42,"again":"echo","typeofEcho":"function"})");
  EXPECT_EQ(gProbe.snapshots[1], 1);
}

// Host lists the modules of the table and refuses wrong uses with TypeErrors.
TEST_F(ScriptBridgeTest, HostShapeAndMisuse) {
  start(R"(
    const typeErrorOf = (f) => { try { f(); return 'no error'; } catch (e) { return e instanceof TypeError; } };
    report({
      names: Object.keys(Host.modules).sort(),
      has: 'Echo' in Host.modules,
      unknown: typeof Host.modules.Nothing,
      same: Host.modules.Echo === Host.modules.Echo,
      noModule: typeErrorOf(() => Host.addListener('Nothing', 'e', () => {})),
      noListener: typeErrorOf(() => Host.addListener('Echo', 'e', 42)),
      noRun: typeErrorOf(() => Host.registerComponent('Quorin', {})),
      timerWithoutFunction: typeErrorOf(() => setTimeout('code', 0)),
      fixed: (() => { Host.modules = 1; delete Host.addListener; return typeof Host.modules + typeof Host.addListener; })(),
    });
  )");
  EXPECT_EQ(onlyReport(),
            R"({"names":["Echo","Probe","Publisher"],"has":true,"unknown":"undefined","same":true,)"
            R"("noModule":true,"noListener":true,"noRun":true,"timerWithoutFunction":true,"fixed":"objectfunction"})");
}

// ---- events ----------------------------------------------------------------------

// Adding a listener turns the module's publishing on, removing it turns it
// off; events reach only the listeners of that event, and an event sent
// while nobody listened is not replayed to a later listener.
TEST_F(ScriptBridgeTest, ListenersToggleTheModuleAndReceiveEvents) {
  start(R"(
    const P = Host.modules.Publisher;
    const got = [];
    P.publish('early', { n: 0 }, (observed0) => {
      Host.addListener('Publisher', 'early', (e) => got.push('early:' + e.n));
      const other = Host.addListener('Publisher', 'other', (e) => got.push('other:' + e.n));
      const tick = Host.addListener('Publisher', 'tick', (e) => got.push('tick:' + e.n));
      P.publish('tick', { n: 1 }, (observed1) => {
        tick.remove();
        tick.remove();  // a second remove changes nothing
        other.remove();
        P.publish('tick', { n: 2 }, (observed2) => report({ observed0, observed1, observed2, got }));
      });
    });
  )");
  // 'early' still has one listener at the end; 'tick' was removed.
  EXPECT_EQ(onlyReport(), R"({"observed0":false,"observed1":true,"observed2":true,"got":["tick:1"]})");
}

// The last remove() turns publishing off again.
TEST_F(ScriptBridgeTest, LastRemoveStopsPublishing) {
  start(R"(
    const P = Host.modules.Publisher;
    const a = Host.addListener('Publisher', 'x', () => {});
    const b = Host.addListener('Publisher', 'x', () => {});
    a.remove();
    P.publish('x', 1, (withOne) => { b.remove(); P.publish('x', 2, (withNone) => report([withOne, withNone])); });
  )");
  EXPECT_EQ(onlyReport(), "[true,false]");
}

// A listener that throws is logged with its stack; the others still run.
TEST_F(ScriptBridgeTest, ThrowingListenerIsLoggedAndOthersRun) {
  LogRecorder log;
  start(R"(
    let second = 0;
    function badListener() { throw new Error('listener broke'); }
    Host.addListener('Publisher', 'e', badListener);
    Host.addListener('Publisher', 'e', () => { ++second; });
    Host.modules.Publisher.publish('e', {}, () => report(second));
  )");
  EXPECT_EQ(onlyReport(), "1");
  std::vector<std::string> errors = log.at(LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("listener broke"), std::string::npos);
  EXPECT_NE(errors[0].find("badListener"), std::string::npos) << "the stack is missing: " << errors[0];
}

// ---- timers and microtasks -------------------------------------------------------

// Microtasks run after the task that queued them, before the next task;
// timers fire by deadline, equal deadlines in the order they were set.
TEST_F(ScriptBridgeTest, TimersAndMicrotasksRunInOrder) {
  start(R"(
    const order = [];
    setTimeout(() => order.push('t5'), 5);
    setTimeout(() => { order.push('t0a'); queueMicrotask(() => order.push('t0a-micro')); }, 0);
    setTimeout((x, y) => order.push('t0b:' + x + y), 0, 'p', 'q');
    Promise.resolve().then(() => order.push('promise'));
    queueMicrotask(() => order.push('micro'));
    order.push('sync');
    setTimeout(() => report(order), 20);
  )");
  EXPECT_EQ(onlyReport(), R"(["sync","promise","micro","t0a","t0a-micro","t0b:pq","t5"])");
}

// A cleared timeout never fires; an interval runs until it clears itself.
TEST_F(ScriptBridgeTest, ClearTimeoutAndClearInterval) {
  start(R"(
    let cleared = 0, ticks = 0;
    const t = setTimeout(() => { ++cleared; }, 0);
    clearTimeout(t);
    clearTimeout(123456);  // unknown ids are ignored
    // Once cleared, the interval would be due (1 ms) before the report (5 ms).
    const i = setInterval(() => {
      if (++ticks === 3) {
        clearInterval(i);
        setTimeout(() => report({ cleared, ticks }), 5);
      }
    }, 1);
  )");
  EXPECT_EQ(onlyReport(), R"({"cleared":0,"ticks":3})");
}

// hasPendingTimers() follows the script's timers: set, then cleared.
TEST_F(ScriptBridgeTest, HasPendingTimersFollowsTheScript) {
  ScriptBridge* bridge = nullptr;
  gProbe.snapshot = [&bridge] { return json::value(bridge->hasPendingTimers()); };
  location_.setLocation(environment_.writeBundle(std::string(kReport) + R"(
    Host.modules.Probe.report('none', () => {
      const id = setTimeout(() => {}, 1e9);
      Host.modules.Probe.report('armed', () => {
        clearTimeout(id);
        Host.modules.Probe.report('cleared', () => {});
      });
    });
  )"));
  bridge = &startAt();
  gProbe.waitFor(3);
  MutexLock lock(gProbe.mutex);
  EXPECT_EQ(json::serialize(json::value_from(gProbe.snapshots)), "[false,true,false]");
}

// An exception in a timer is logged at error level with its stack, and the
// runtime goes on.
TEST_F(ScriptBridgeTest, ExceptionInTimerIsLoggedNotFatal) {
  LogRecorder log;
  start(R"(
    function lateFailure() { throw new Error('late trouble'); }
    setTimeout(lateFailure, 0);
    setTimeout(() => report('alive'), 1);
  )");
  EXPECT_EQ(onlyReport(), R"("alive")");
  MainRunLoop::shared().runUntilIdleForTesting();
  EXPECT_TRUE(fatal_.empty());
  std::vector<std::string> errors = log.at(LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("late trouble"), std::string::npos);
  EXPECT_NE(errors[0].find("lateFailure"), std::string::npos) << "the stack is missing: " << errors[0];
}

// ---- console ---------------------------------------------------------------------

// log/info/debug write one line each to standard output (objects as JSON);
// warn and error go to the log facility at their levels.
TEST_F(ScriptBridgeTest, ConsoleWritesLinesAndLogs) {
  LogRecorder log;
  ::testing::internal::CaptureStdout();
  start(R"(
    console.log('a', 1, { b: [true, null] }, undefined);
    console.info('info line');
    console.debug();
    console.warn('careful', 2);
    console.error('bad', { c: 'd' });
    report('done');
  )");
  gProbe.waitFor(1);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "a 1 {\"b\":[true,null]} undefined\ninfo line\n\n");
  EXPECT_EQ(log.at(LogLevel::Warning), std::vector<std::string>{"careful 2"});
  EXPECT_EQ(log.at(LogLevel::Error), std::vector<std::string>{"bad {\"c\":\"d\"}"});
  EXPECT_TRUE(log.at(LogLevel::Info).empty());
}

// ---- components, fatal errors, reload, teardown ----------------------------------

// runApplication right after creation runs the component once the bundle
// has run, with {} for null properties, then reports the start on the main
// thread.
TEST_F(ScriptBridgeTest, RunApplicationStartsRegisteredComponent) {
  ScriptBridge& bridge = start(R"(
    Host.registerComponent('Quorin', (props, rootTag) => report({ props, rootTag: typeof rootTag }));
  )");
  bridge.runApplication("Quorin", nullptr);
  EXPECT_EQ(onlyReport(), R"({"props":{},"rootTag":"number"})");
  EXPECT_TRUE(MainRunLoop::shared().runUntilForTesting([&] { return componentsStarted_ == 1; }));
}

// Given properties reach the component as they are.
TEST_F(ScriptBridgeTest, RunApplicationPassesProperties) {
  ScriptBridge& bridge = start("Host.registerComponent('Quorin', (props) => report(props));");
  bridge.runApplication("Quorin", json::object{{"mode", "test"}});
  EXPECT_EQ(onlyReport(), R"({"mode":"test"})");
}

// The launch options are the bridge's own copy, as given.
TEST_F(ScriptBridgeTest, KeepsLaunchOptions) {
  json::value options = json::object{{"UIApplicationLaunchOptionsURLKey", "quorin://x"}};
  ScriptBridge& bridge = start("", options);
  EXPECT_EQ(bridge.launchOptions(), options);
}

struct FatalCase {
  const char* name;
  const char* bundle;          // nullptr: no bundle location at all
  bool missingFile;            // the location names a file that does not exist
  std::vector<const char*> parts;  // the message must hold each
};

const FatalCase kFatalCases[] = {
    {"NoLocation", nullptr, false, {"No script bundle"}},
    {"MissingFile", nullptr, true, {"could not be read", "No such file"}},
    {"TopLevelThrow", "function explode() { throw new Error('kaboom'); }\nexplode();", false,
     {"threw at its top level", "Error: kaboom", "explode@", "main.jsbundle:"}},
    {"SyntaxError", "let = = 1;", false, {"threw at its top level", "SyntaxError"}},
};

class FatalTest : public ScriptBridgeTest, public ::testing::WithParamInterface<FatalCase> {};

// The runtime's fatal path: the message reaches the main thread with the
// reason, and the script's error and stack where there is one.
TEST_P(FatalTest, ReportsFatalError) {
  const FatalCase& c = GetParam();
  if (c.bundle) {
    location_.setLocation(environment_.writeBundle(c.bundle));
  } else if (c.missingFile) {
    location_.setLocation(environment_.writeBundle("") + ".absent");
  }
  ScriptBridge& bridge = startAt();
  bridge.runApplication("Quorin", nullptr);
  ASSERT_TRUE(MainRunLoop::shared().runUntilForTesting([&] { return !fatal_.empty(); }));
  ASSERT_EQ(fatal_.size(), 1u);
  for (const char* part : c.parts) {
    EXPECT_NE(fatal_[0].find(part), std::string::npos) << "missing \"" << part << "\" in: " << fatal_[0];
  }
  EXPECT_EQ(componentsStarted_, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FatalTest, ::testing::ValuesIn(kFatalCases),
                         [](const auto& param) { return std::string(param.param.name); });

// reload() asks bundleLocation again, invalidates and destroys the old
// modules, runs the bundle in a fresh context and starts the component again.
TEST_F(ScriptBridgeTest, ReloadStartsANewGeneration) {
  ScriptBridge& bridge = start(R"(
    globalThis.runs = (globalThis.runs || 0) + 1;
    Host.registerComponent('Quorin', () => report({ runs: globalThis.runs, answer: Host.modules.Echo.answer }));
  )");
  bridge.runApplication("Quorin", nullptr);
  gProbe.waitFor(1);
  ASSERT_TRUE(MainRunLoop::shared().runUntilForTesting([&] { return componentsStarted_ == 1; }));
  EXPECT_EQ(gEcho.created, 1);

  bridge.reload();
  EXPECT_EQ(location_.asks, 2) << "reload asks synchronously";
  EXPECT_EQ(answers_.size(), 2u);
  auto reports = gProbe.waitFor(2);
  // A fresh context: the global from the first run is gone.
  EXPECT_EQ(json::serialize(reports[1]), R"({"runs":1,"answer":42})");
  EXPECT_EQ(gEcho.invalidated, 1);
  EXPECT_EQ(gEcho.destroyed, 1);
  EXPECT_EQ(gEcho.created, 2);
  EXPECT_EQ(gEcho.constantsGathered, 2) << "constants are gathered again per generation";
  EXPECT_TRUE(MainRunLoop::shared().runUntilForTesting([&] { return componentsStarted_ == 2; }));
}

// Timers of the old generation are dropped at reload.
TEST_F(ScriptBridgeTest, ReloadDropsPendingTimers) {
  ScriptBridge& bridge = start("setTimeout(() => {}, 1e9); report('armed');");
  gProbe.waitFor(1);
  EXPECT_TRUE(bridge.hasPendingTimers());
  environment_.writeBundle(std::string(kReport) + "report('second');");
  bridge.reload();
  gProbe.waitFor(2);
  EXPECT_FALSE(bridge.hasPendingTimers());
}

// A reply that arrives after the bridge is gone is dropped without harm, and
// teardown invalidated the module once.
TEST_F(ScriptBridgeTest, LateReplyAfterTeardownIsHarmless) {
  start("Host.modules.Echo.hold(() => {}); Host.modules.Echo.echo(0, () => report('held'));");
  gProbe.waitFor(1);
  bridge_.reset();
  EXPECT_EQ(gEcho.invalidated, 1);
  EXPECT_EQ(gEcho.destroyed, 1);
  std::optional<Responder> held;
  {
    MutexLock lock(gEcho.mutex);
    ASSERT_TRUE(gEcho.held.has_value());
    held = std::move(gEcho.held);
    gEcho.held.reset();
  }
  held->reply({"too late"});
  EXPECT_TRUE(held->answered());
}

// Events and replies sent while the runtime goes down do not crash it.
TEST_F(ScriptBridgeTest, TeardownWithCallsInFlight) {
  start(R"(
    Host.addListener('Publisher', 'burst', () => {});
    for (let i = 0; i < 200; ++i) Host.modules.Publisher.publish('burst', { i }, () => {});
    report('sent');
  )");
  gProbe.waitFor(1);
  bridge_.reset();  // with publishes still queued on the module queue
  // The module queue drains against a closed channel.
  std::promise<void> drained;
  moduleQueue().post([&] { drained.set_value(); });
  EXPECT_EQ(drained.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace quorin
