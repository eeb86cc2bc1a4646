// End-to-end tests of the bridge: values both ways, operations, components,
// fatal errors, reload and teardown.
#include "runtime/script_bridge.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <stdexcept>

#include "platform/files/file_system.h"
#include "testing/fault_injecting_file_system.h"
#include "testing/main_loop.h"
#include "testing/script_bridge_fixture.h"

namespace quorin::script::testing {
namespace {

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
    // An array's length is the script's to choose; it is checked before
    // anything is reserved for it (a length of 2^32 - 1 once aborted the host).
    {"HugeSparseArray", "new Array(4294967295)", "", "more than 4194304 array elements"},
    {"ManyLongSparseArrays", "Array.from({ length: 5 }, () => new Array(1000000))", "", "more than 4194304"},
    {"NestedToTheLimit", "(() => { let v = 0; for (let i = 0; i < 1000; ++i) v = [v]; return v; })()",
     nullptr, nullptr},
    {"NestedBeyondTheLimit", "(() => { let v = 0; for (let i = 0; i < 1001; ++i) v = [v]; return v; })()", "",
     "cannot be passed to native code: nesting deeper than 1000 levels"},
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
    if (c.received) {
      EXPECT_EQ(json::serialize(gEcho.received[0]), c.received);
    }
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

// A reply of more values than the bridge passes from its stack reaches the
// callback whole and in order; each value is a fresh object, made while the
// ones before it wait for the call.
TEST_F(ScriptBridgeTest, ReplyWithManyArgumentsReachesTheCallbackWhole) {
  start(R"(
    const sent = Array.from({ length: 40 }, (_, i) => ({ i, items: Array.from({ length: 200 }, (_, j) => 'v' + j) }));
    Host.modules.Echo.echo(...sent, (...got) => report({
      count: got.length,
      same: JSON.stringify(got) === JSON.stringify(sent),
    }));
  )");
  EXPECT_EQ(onlyReport(), R"({"count":40,"same":true})");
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

// Native text holding a lone surrogate in its generalized UTF-8 form (as the
// store reads one from a manifest) reaches the script as that lone
// surrogate, in values and in member names; the script cannot send it back
// (the bridge refuses text without a UTF-8 form).
class LoneSurrogateTextModule final : public ScriptModule {
 public:
  std::string_view name() const override { return "LoneText"; }
  std::vector<MethodSpec> methods() const override { return {{"get", MethodKind::Callback}}; }
  TaskQueue& methodQueue() override { return queue(); }
  void invoke(std::string_view, json::array, Responder responder) override {
    responder.reply({"k\xED\xA0\x80", json::object{{"\xED\xB0\x80x", "\xF0\x9F\x98\x80"}}, "bad \xE0\x80\xAF"});
  }

 private:
  static TaskQueue& queue() {
    static std::unique_ptr<TaskQueue> queue = newSerialQueue("lone text");
    return *queue;
  }
};

TEST_F(ScriptBridgeTest, LoneSurrogatesReachTheScriptIntact) {
  extraModules_ = {[](const ModuleContext&) -> std::unique_ptr<ScriptModule> {
    return std::make_unique<LoneSurrogateTextModule>();
  }};
  start(R"(
    const units = (s) => Array.from({ length: s.length }, (_, i) => s.charCodeAt(i));
    Host.modules.LoneText.get((text, object, bad) => {
      const key = Object.keys(object)[0];
      Host.modules.Echo.echo(text, (error) => report({ text: units(text), key: units(key),
        value: units(object[key]), bad: units(bad), sentBack: error && error.message }));
    });
  )");
  json::value result = gProbe.waitFor(1).back();
  ASSERT_TRUE(result.is_object()) << json::serialize(result);
  EXPECT_EQ(result.at("text"), (json::array{0x6B, 0xD800}));
  EXPECT_EQ(result.at("key"), (json::array{0xDC00, 0x78}));
  EXPECT_EQ(result.at("value"), (json::array{0xD83D, 0xDE00}));
  EXPECT_EQ(result.at("bad"), (json::array{0x62, 0x61, 0x64, 0x20, 0xFFFD}));
  EXPECT_NE(std::string(result.at("sentBack").as_string()).find("text without a UTF-8 form"), std::string::npos)
      << json::serialize(result);
}

// A C++ exception in native code the engine calls (here a module's
// constants) reaches the script as an Error it can catch; the host goes on.
class ThrowingConstantsModule final : public ScriptModule {
 public:
  std::string_view name() const override { return "Thrower"; }
  std::vector<MethodSpec> methods() const override { return {}; }
  json::object constants() override { throw std::length_error("constants too long"); }
  TaskQueue& methodQueue() override { return echoQueue(); }
  void invoke(std::string_view, json::array, Responder) override {}

 private:
  static TaskQueue& echoQueue() {
    static std::unique_ptr<TaskQueue> queue = newSerialQueue("thrower");
    return *queue;
  }
};

TEST_F(ScriptBridgeTest, NativeExceptionBecomesScriptError) {
  extraModules_ = {[](const ModuleContext&) -> std::unique_ptr<ScriptModule> {
    return std::make_unique<ThrowingConstantsModule>();
  }};
  start(R"(
    let caught = null;
    try { Host.modules.Thrower.anything; } catch (e) { caught = { isError: e instanceof Error, message: e.message }; }
    Host.modules.Echo.echo(1, () => report(caught));
  )");
  json::value result = gProbe.waitFor(1).back();
  ASSERT_TRUE(result.is_object()) << json::serialize(result);
  EXPECT_EQ(result.at("isError"), true);
  EXPECT_NE(std::string(result.at("message").as_string()).find("constants too long"), std::string::npos)
      << json::serialize(result);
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
  EXPECT_TRUE(quorin::testing::runMainLoopUntil([&] { return componentsStarted_ == 1; }));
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
  ASSERT_TRUE(quorin::testing::runMainLoopUntil([&] { return !fatal_.empty(); }));
  ASSERT_EQ(fatal_.size(), 1u);
  for (const char* part : c.parts) {
    EXPECT_NE(fatal_[0].find(part), std::string::npos) << "missing \"" << part << "\" in: " << fatal_[0];
  }
  EXPECT_EQ(componentsStarted_, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FatalTest, ::testing::ValuesIn(kFatalCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The bundle is read through the environment's file system: a read failure
// there is the fatal "could not be read" with the system's reason.
TEST_F(ScriptBridgeTest, BundleReadFailureThroughTheFileSystem) {
  quorin::testing::FaultInjectingFileSystem faulty(defaultFileSystem());
  ownEnvironment_ = std::make_unique<BridgeTestEnvironment>(faulty);
  location_.setLocation(environment().writeBundle("report('ran');"));
  faulty.failNextOnPath(FsOp::Open, EIO, "main.jsbundle");
  startAt();
  ASSERT_TRUE(quorin::testing::runMainLoopUntil([&] { return !fatal_.empty(); }));
  EXPECT_NE(fatal_[0].find("could not be read"), std::string::npos) << fatal_[0];
  EXPECT_NE(fatal_[0].find("main.jsbundle"), std::string::npos) << fatal_[0];
  EXPECT_EQ(faulty.pendingFaults(), 0);
}

// reload() asks bundleLocation again, invalidates and destroys the old
// modules, runs the bundle in a fresh context and starts the component again.
TEST_F(ScriptBridgeTest, ReloadStartsANewGeneration) {
  ScriptBridge& bridge = start(R"(
    globalThis.runs = (globalThis.runs || 0) + 1;
    Host.registerComponent('Quorin', () => report({ runs: globalThis.runs, answer: Host.modules.Echo.answer }));
  )");
  bridge.runApplication("Quorin", nullptr);
  gProbe.waitFor(1);
  ASSERT_TRUE(quorin::testing::runMainLoopUntil([&] { return componentsStarted_ == 1; }));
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
  EXPECT_TRUE(quorin::testing::runMainLoopUntil([&] { return componentsStarted_ == 2; }));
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

// Replies and events that pile up while the script is busy reach it in the
// order the module sent them, each delivery with its own promise jobs run
// before the next one, and a callback that throws does not hold back the rest.
TEST_F(ScriptBridgeTest, RepliesAndEventsThatPileUpKeepTheirOrder) {
  LogRecorder log;
  start(R"(
    const seen = [];
    Host.addListener('Publisher', 'tick', ({ i }) => seen.push('e' + i));
    for (let i = 0; i < 50; ++i) {
      Host.modules.Publisher.publish('tick', { i }, () => {
        seen.push('r' + i);
        Promise.resolve().then(() => seen.push('m' + i));
        if (i === 49) setTimeout(() => report(seen.join(',')), 0);
        if (i === 10) throw new Error('thrown on purpose');
      });
    }
    // Busy while the module answers every call.
    const until = Date.now() + 50;
    while (Date.now() < until) {}
  )");
  std::string expected;
  for (int i = 0; i < 50; ++i) {
    expected += (i ? ",e" : "e") + std::to_string(i) + ",r" + std::to_string(i) + ",m" + std::to_string(i);
  }
  EXPECT_EQ(onlyReport(), "\"" + expected + "\"");
  EXPECT_EQ(log.at(LogLevel::Error).size(), 1u);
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
}  // namespace quorin::script::testing
