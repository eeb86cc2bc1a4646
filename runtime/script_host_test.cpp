// End-to-end tests of the Host object and the prelude's hooks: the shape of
// Host, listeners and events, timers and microtasks, console.
#include "runtime/script_host.h"

#include <gtest/gtest.h>

#include "testing/main_loop.h"
#include "testing/script_bridge_fixture.h"

namespace quorin::script::testing {
namespace {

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

// The web globals look the same before the script first uses them and
// after: configurable and not enumerable, then writable values once made;
// the bundle's own assignment or function declaration made before that
// first use stays the bundle's, and the other globals work beside it.
TEST_F(ScriptBridgeTest, WebGlobalsAreMadeOnFirstUse) {
  start(R"(
    function Blob() { return 'mine'; }
    const names = ['URL', 'URLSearchParams', 'TextEncoder', 'TextDecoder', 'atob', 'btoa', 'Blob', 'File',
      'FormData', 'Headers', 'Request', 'Response', 'AbortController', 'AbortSignal', 'fetch', 'XMLHttpRequest',
      'WebSocket', 'DOMException', 'Event', 'EventTarget'];
    const shape = (name) => {
      const d = Object.getOwnPropertyDescriptor(globalThis, name);
      return d ? [d.enumerable, d.configurable] : 'missing';
    };
    const others = names.filter((n) => n !== 'Blob');
    const before = others.every((n) => JSON.stringify(shape(n)) === '[false,true]');
    const listed = others.filter((n) => Object.keys(globalThis).includes(n));
    btoa = 'replaced';
    const after = others.filter((n) => n !== 'btoa').map((n) => {
      const d = Object.getOwnPropertyDescriptor(globalThis, n);
      return typeof d.value === 'function' && d.writable && d.configurable && !d.enumerable;
    });
    report({
      before,
      listed,
      assigned: btoa,
      declared: Blob(),
      after: after.every((v) => v),
      atob: atob('aGk='),
      request: new Request('http://example.com/a?b').url,
      text: new TextDecoder().decode(new TextEncoder().encode('ok')),
    });
  )");
  EXPECT_EQ(onlyReport(), R"({"before":true,"listed":[],"assigned":"replaced","declared":"mine","after":true,)"
                          R"("atob":"hi","request":"http://example.com/a?b","text":"ok"})");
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

// The standard globals as a script finds them: console, the timers and
// self, their kinds and property flags, the globals' order, one function
// for both clears, and functions (but the clears) that are not constructors.
TEST_F(ScriptBridgeTest, StandardGlobalsHaveTheirShape) {
  start(R"(
    const flags = (object, name) => {
      const d = Object.getOwnPropertyDescriptor(object, name);
      if (!d) return 'missing';
      return ('value' in d ? 'value' : 'accessor') + (d.writable ? ' w' : '') + (d.enumerable ? ' e' : '') +
          (d.configurable ? ' c' : '');
    };
    const globals = ['console', 'self', 'setTimeout', 'setInterval', 'clearTimeout', 'clearInterval',
      'queueMicrotask'];
    const notConstructed = (f) => { try { new f(() => {}); return false; } catch (e) { return e instanceof TypeError; } };
    const timers = globals.slice(2).map((n) => globalThis[n]);
    report({
      flags: globals.map((n) => n + ': ' + flags(globalThis, n)),
      keys: Object.keys(globalThis),
      self: self === globalThis,
      sameClear: clearTimeout === clearInterval,
      timerTypes: timers.map((f) => typeof f),
      timerNames: timers.map((f) => f.name),
      consoleKeys: Object.keys(console),
      consoleFlags: Object.keys(console).map((n) => flags(console, n)),
      consoleNames: Object.keys(console).map((n) => console[n].name),
      consoleProto: Object.getPrototypeOf(console) === Object.prototype,
      notConstructors: [setTimeout, setInterval, queueMicrotask, ...Object.values(console)].every(notConstructed),
      fromFunction: [...timers, console.log].every((f) => f instanceof Function && typeof f.call === 'function'),
    });
  )");
  EXPECT_EQ(onlyReport(),
            R"({"flags":["console: value w c","self: value w c","setTimeout: value w e c",)"
            R"("setInterval: value w e c","clearTimeout: value w e c","clearInterval: value w e c",)"
            R"("queueMicrotask: value w e c"],)"
            R"("keys":["setTimeout","setInterval","clearTimeout","clearInterval","queueMicrotask","performance",)"
            R"("requestAnimationFrame","cancelAnimationFrame","Host"],)"
            R"("self":true,"sameClear":true,"timerTypes":["function","function","function","function","function"],)"
            R"("timerNames":["","","clearTimer","clearTimer",""],)"
            R"("consoleKeys":["log","info","debug","warn","error"],)"
            R"("consoleFlags":["value w e c","value w e c","value w e c","value w e c","value w e c"],)"
            R"("consoleNames":["log","info","debug","warn","error"],"consoleProto":true,)"
            R"("notConstructors":true,"fromFunction":true})");
}

// A bundle may replace or delete the standard globals, and its replacement
// of JSON.stringify, Promise, Error, String or Number does not reach
// console, the timers and queueMicrotask, which hold the engine's own.
TEST_F(ScriptBridgeTest, StandardGlobalsCanBeReplacedAndKeepTheEnginesOwn) {
  ::testing::internal::CaptureStdout();
  start(R"(
    const realQueue = queueMicrotask;
    const log = console.log;
    JSON.stringify = () => 'replaced';
    Promise = null;
    Error = function Error() {};
    String = Number = () => { throw new TypeError('replaced'); };
    let ran = false;
    realQueue(() => { ran = true; });
    log({ a: 1 }, new RangeError('own'), Symbol('s'));
    setTimeout(() => log('late'), '1');
    setInterval = 'mine';
    const deleted = delete globalThis.clearInterval && delete globalThis.self;
    console = { log() {} };
    console.log('not printed');
    setTimeout(() => report({ ran, setInterval, deleted, clearInterval: typeof clearInterval,
      self: typeof self }), 5);
  )");
  EXPECT_EQ(onlyReport(), R"({"ran":true,"setInterval":"mine","deleted":true,"clearInterval":"undefined",)"
                          R"("self":"undefined"})");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "{\"a\":1} RangeError: own Symbol(s)\nlate\n");
}

// ---- timers and microtasks -------------------------------------------------------

// A timer's delay is read as Number() reads it, once, after the callback is
// checked; only a number clears a timer; ids are distinct numbers; a
// microtask that throws is logged and the next one still runs.
TEST_F(ScriptBridgeTest, TimerArgumentsAndMicrotaskFailures) {
  LogRecorder log;
  start(R"(
    const order = [];
    let reads = 0;
    const delay = { valueOf() { ++reads; return 1; } };
    const threw = (f) => { try { f(); return 'no error'; } catch (e) { return e.constructor.name + ': ' + e.message; } };
    const kept = setTimeout(() => order.push('kept'), 0);
    clearTimeout(String(kept));
    const ids = [setTimeout(() => order.push('object delay'), delay), setTimeout(() => order.push('NaN'), NaN),
      setTimeout(() => order.push('negative'), -5), setTimeout(() => order.push('string'), '2')];
    queueMicrotask(() => { throw new Error('micro trouble'); });
    queueMicrotask(() => order.push('after the failure'));
    const errors = [threw(() => setTimeout(null)), threw(() => setInterval({}, 1)),
      threw(() => queueMicrotask('code')), threw(() => setTimeout(() => {}, Symbol('s')))];
    setTimeout(() => report({ order, reads, errors, numbers: ids.every((id) => typeof id === 'number' && id > kept),
      distinct: new Set(ids).size }), 20);
  )");
  EXPECT_EQ(onlyReport(),
            R"({"order":["after the failure","kept","NaN","negative","object delay","string"],"reads":1,)"
            R"("errors":["TypeError: setTimeout expects a function","TypeError: setInterval expects a function",)"
            R"("TypeError: queueMicrotask expects a function","TypeError: Cannot convert a symbol to a number"],)"
            R"("numbers":true,"distinct":4})");
  std::vector<std::string> errors = log.at(LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("micro trouble"), std::string::npos) << errors[0];
}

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
  quorin::testing::runMainLoopUntilIdle();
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

// Each value as console.log shows it: errors and anything JSON cannot write
// as String() gives it, objects as JSON; a value whose text throws makes
// the call throw and print nothing.
TEST_F(ScriptBridgeTest, ConsoleShowsEachKindOfValue) {
  ::testing::internal::CaptureStdout();
  start(R"(
    class Custom extends TypeError {}
    const cyclic = {};
    cyclic.self = cyclic;
    console.log(new RangeError('out'), new Custom('mine'), null, 5n, Symbol('s'), true, -0, [1, 'a', undefined]);
    console.log({ toJSON() { return undefined; } }, cyclic, function named() {}, Object.create(null));
    console.log({ toJSON() { throw new Error('no json'); } }, 'tab\there');
    let threw = 'no';
    try {
      console.log('first', { toJSON() { return undefined; }, toString() { throw new Error('no text'); } });
    } catch (e) {
      threw = e.message;
    }
    console.info(threw);
    report('done');
  )");
  gProbe.waitFor(1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "RangeError: out TypeError: mine null 5 Symbol(s) true 0 [1,\"a\",null]\n"
            "[object Object] [object Object] function named() {} {}\n"
            "[object Object] tab\there\n"
            "no text\n");
}

}  // namespace
}  // namespace quorin::script::testing
