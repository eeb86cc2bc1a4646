// The performance global on the real engine: the clock, marks and measures
// as a program without a page uses them.
#include "runtime/script_performance.h"

#include <gtest/gtest.h>

#include "testing/script_bridge_fixture.h"

namespace quorin::script::testing {
namespace {

static_assert(ScriptPerformance::kMaxEntries == 10'000, "the bound's case below counts on it");

// now() is monotonic with sub-millisecond steps and starts near zero;
// timeOrigin plus now() is the wall clock's time.
TEST_F(ScriptBridgeTest, PerformanceClock) {
  runCases({
      {"typeof performance.now()", R"("number")"},
      {"(() => { const a = performance.now(); let b; do { b = performance.now(); } while (b === a); "
       "return [b > a, b - a < 1, a >= 0, a < 10000]; })()",
       "[true,true,true,true]"},
      {"Math.abs(performance.timeOrigin + performance.now() - Date.now()) < 50", "true"},
      {"(() => { performance.timeOrigin = 1; return performance.timeOrigin !== 1; })()", "true"},
      {"JSON.parse(JSON.stringify(performance)).timeOrigin === performance.timeOrigin", "true"},
      {"(() => { const d = Object.getOwnPropertyDescriptor(globalThis, 'performance'); "
       "return [d.writable, d.configurable, d.enumerable]; })()",
       "[true,true,true]"},
  });
}

// mark() and measure() return their entries; a measure takes the latest mark
// of a name, options or mark names, and refuses what the web refuses.
TEST_F(ScriptBridgeTest, PerformanceMarksAndMeasures) {
  const std::string prologue = R"(
    const shape = (e) => [e.name, e.entryType, e.startTime, e.duration, e.detail];
    performance.mark('s', { startTime: 10 });
    performance.mark('e', { startTime: 25 });
  )";
  runCases(
      {
          {"(() => { const m = performance.mark('m', { detail: { x: 1 } }); "
           "return [m.name, m.entryType, m.duration, m.detail, m.startTime > 0 && m.startTime <= performance.now()]; "
           "})()",
           R"(["m","mark",0,{"x":1},true])"},
          {"shape(performance.mark('plain'))[4]", "null"},
          {"shape(performance.measure('se', 's', 'e'))", R"(["se","measure",10,15,null])"},
          {"shape(performance.measure('fromStart', undefined, 'e'))", R"(["fromStart","measure",0,25,null])"},
          // Without an end, a measure ends now (whether or not 10 ms have
          // passed since the time origin).
          {"(() => { const m = performance.measure('open', 's'); "
           "return [m.startTime, Math.abs(m.startTime + m.duration - performance.now()) < 1000]; })()",
           "[10,true]"},
          {"(() => { const m = performance.measure('all'); "
           "return [m.startTime, m.duration > 0 && m.duration <= performance.now()]; })()",
           "[0,true]"},
          {"shape(performance.measure('o1', { start: 2, duration: 3, detail: 'd' }))",
           R"(["o1","measure",2,3,"d"])"},
          {"shape(performance.measure('o2', { end: 'e', duration: 5 }))", R"(["o2","measure",20,5,null])"},
          {"shape(performance.measure('o3', { start: 's', end: 30 }))", R"(["o3","measure",10,20,null])"},
          {"(() => { performance.mark('twice', { startTime: 1 }); performance.mark('twice', { startTime: 4 }); "
           "return performance.measure('latest', 'twice', 'e').startTime; })()",
           "4"},
          {"performance.measure('x', 'nope')", "throws SyntaxError"},
          {"performance.measure('x', 's', 'nope')", "throws SyntaxError"},
          {"performance.mark('neg', { startTime: -1 })", "throws TypeError"},
          {"performance.measure('x', { start: -1 })", "throws TypeError"},
          {"performance.measure('x', { start: 's' }, 'e')", "throws TypeError"},
          {"performance.measure('x', { start: 1, end: 2, duration: 1 })", "throws TypeError"},
          {"performance.measure('x', { duration: 1 })", "throws TypeError"},
          {"performance.mark()", "throws TypeError"},
          {"performance.mark({ toString() { throw new RangeError('no name'); } })", "throws RangeError"},
      },
      prologue);
}

// The lists give the entries ordered by start time; the clears take a name
// or everything of their kind, and leave the other kind.
TEST_F(ScriptBridgeTest, PerformanceEntryLists) {
  const std::string prologue = R"(
    const names = (list) => list.map((e) => e.entryType[1] + ':' + e.name + '@' + e.startTime);
    performance.mark('b', { startTime: 20 });
    performance.mark('a', { startTime: 5 });
    performance.measure('a', { start: 1, end: 2 });
  )";
  runCases(
      {
          {"names(performance.getEntries())", R"(["e:a@1","a:a@5","a:b@20"])"},
          {"names(performance.getEntriesByType('mark'))", R"(["a:a@5","a:b@20"])"},
          {"names(performance.getEntriesByType('resource'))", "[]"},
          {"names(performance.getEntriesByName('a'))", R"(["e:a@1","a:a@5"])"},
          {"names(performance.getEntriesByName('a', 'measure'))", R"(["e:a@1"])"},
          {"(() => { const m = performance.mark('same'); return performance.getEntriesByName('same')[0] === m; })()",
           "true"},
          {"(() => { performance.clearMarks('a'); performance.clearMarks('same'); "
           "return names(performance.getEntries()); })()",
           R"(["e:a@1","a:b@20"])"},
          {"(() => { performance.clearMarks(); return names(performance.getEntries()); })()", R"(["e:a@1"])"},
          {"(() => { performance.clearMeasures(); return performance.getEntries().length; })()", "0"},
          // At most kMaxEntries are kept: the oldest goes.
          {"(() => { for (let i = 0; i <= 10000; ++i) performance.mark('n' + i); "
           "return [performance.getEntries().length, performance.getEntriesByName('n0').length, "
           "performance.getEntriesByName('n1').length, performance.getEntriesByName('n10000').length]; })()",
           "[10000,0,1,1]"},
      },
      prologue);
}

}  // namespace
}  // namespace quorin::script::testing
