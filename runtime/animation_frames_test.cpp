// requestAnimationFrame and cancelAnimationFrame on the real engine, with
// frames from a clock the test ticks.
#include "runtime/animation_frames.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>

#include "testing/fake_frame_clock.h"
#include "testing/main_loop.h"
#include "testing/script_bridge_fixture.h"

namespace quorin::script::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class AnimationFramesTest : public ScriptBridgeTest {
 protected:
  AnimationFramesTest() { frameClock_ = &clock_; }
  void SetUp() override {
    ScriptBridgeTest::SetUp();
    // A wait for the host to be idle wakes when it is: idleness comes from
    // other threads, with nothing to dispatch on the main loop.
    ActivityTracker::shared().setIdleObserver([] { g_main_context_wakeup(MainRunLoop::shared().context()); });
  }
  void TearDown() override {
    ActivityTracker::shared().setIdleObserver(nullptr);
    ScriptBridgeTest::TearDown();  // the bridge goes before the clock
  }
  // Waits (driving the main loop) until the runtime has asked for a frame.
  bool awaitRequest() {
    return quorin::testing::runMainLoopUntil([this] { return clock_.hasRequest(); });
  }

  quorin::testing::FakeFrameClock clock_;
};

// The callbacks of a frame run in the order they were requested, all with
// the frame's time (as performance.now() gives times); one cancelled before
// its frame, or during it by an earlier callback, never runs; one requested
// during a frame runs at the next. Each frame is asked for once, however
// many callbacks wait for it.
TEST_F(AnimationFramesTest, OrderCancelAndRequestsDuringAFrame) {
  start(R"(
    const order = [];
    const before = performance.now();
    let d;
    requestAnimationFrame((t) => {
      order.push(['a', t >= before]);
      requestAnimationFrame((t2) => { order.push(['a-next', Math.round((t2 - t) * 1000) / 1000]); report(order); });
    });
    const b = requestAnimationFrame(() => order.push(['b']));
    requestAnimationFrame((t) => { order.push(['c']); cancelAnimationFrame(d); });
    d = requestAnimationFrame(() => order.push(['d']));
    requestAnimationFrame(function (t) { order.push(['e', arguments.length, typeof t, this === undefined || this === globalThis]); });
    cancelAnimationFrame(b);
    cancelAnimationFrame(b);        // twice changes nothing
    cancelAnimationFrame(String(d)); // only a number names a callback
    cancelAnimationFrame(987654);   // unknown ids are ignored
    report({ ids: [b, d].every((id) => typeof id === 'number' && id > 0), distinct: b !== d });
  )");
  EXPECT_EQ(onlyReport(), R"({"ids":true,"distinct":true})");
  ASSERT_TRUE(awaitRequest());
  EXPECT_EQ(clock_.requests(), 1u);
  Clock::time_point first = Clock::now() + milliseconds(2);
  clock_.frame(first);
  ASSERT_TRUE(awaitRequest());  // a's own request, made during the frame
  EXPECT_EQ(clock_.requests(), 2u);
  clock_.frame(first + milliseconds(17));
  auto reports = gProbe.waitFor(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(json::serialize(reports[1]), R"([["a",true],["c"],["e",1,"number",true],["a-next",17]])");
  quorin::testing::runMainLoopUntilIdle();
  EXPECT_FALSE(clock_.hasRequest()) << "no frame is asked for while no callback waits";
}

// A callback that throws is logged; the frame's other callbacks still run.
TEST_F(AnimationFramesTest, ThrowingCallbackIsLoggedAndOthersRun) {
  LogRecorder log;
  start(R"(
    requestAnimationFrame(function brokenFrame() { throw new Error('frame trouble'); });
    requestAnimationFrame(() => report('after'));
  )");
  ASSERT_TRUE(awaitRequest());
  clock_.frame(Clock::now());
  EXPECT_EQ(onlyReport(), R"("after")");
  std::vector<std::string> errors = log.at(LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("frame trouble"), std::string::npos) << errors[0];
}

// Waiting callbacks are not work: the host goes idle while one waits, and
// the bridge reports it with the timers (the end-of-input rule keeps the app
// for it); once it has run, nothing is pending.
TEST_F(AnimationFramesTest, WaitingCallbacksAreNotWork) {
  ScriptBridge* bridge = nullptr;
  gProbe.snapshot = [&bridge] { return json::value(bridge->hasPendingTimers()); };
  location_.setLocation(environment_.writeBundle(std::string(kReport) + R"(
    Host.modules.Probe.report('none', () => {
      const id = requestAnimationFrame(() => {});
      Host.modules.Probe.report('cancelled', () => {
        cancelAnimationFrame(id);
        requestAnimationFrame(() => report('ran'));
        report('waiting');
      });
    });
  )"));
  bridge = &startAt();
  gProbe.waitFor(3);
  ASSERT_TRUE(quorin::testing::runMainLoopUntil(
      [this] { return clock_.hasRequest() && ActivityTracker::shared().idle(); }))
      << "a waiting frame callback kept the host busy";
  EXPECT_TRUE(bridge->hasPendingTimers());
  clock_.frame(Clock::now());
  gProbe.waitFor(4);
  ASSERT_TRUE(quorin::testing::runMainLoopUntil([] { return ActivityTracker::shared().idle(); }));
  EXPECT_FALSE(bridge->hasPendingTimers());
  MutexLock lock(gProbe.mutex);
  EXPECT_EQ(json::serialize(json::value_from(gProbe.reports)), R"(["none","cancelled","waiting","ran"])");
  EXPECT_EQ(json::serialize(json::value_from(gProbe.snapshots)), "[false,true,true,false]");
}

// A reload drops the waiting callbacks: the frame after it runs only the
// new generation's.
TEST_F(AnimationFramesTest, ReloadDropsWaitingCallbacks) {
  ScriptBridge& bridge = start(R"(
    const generation = Math.random();
    requestAnimationFrame(() => report({ frame: generation }));
    report({ started: generation });
  )");
  gProbe.waitFor(1);
  ASSERT_TRUE(awaitRequest());  // the first generation's request reached the clock
  bridge.reload();
  gProbe.waitFor(2);
  quorin::testing::runMainLoopUntilIdle();
  clock_.frame(Clock::now());
  auto reports = gProbe.waitFor(3);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2].at("frame"), reports[1].at("started")) << json::serialize(json::value_from(reports));
  // No frame callback is left waiting: the old one is gone, not merely late.
  ASSERT_TRUE(quorin::testing::runMainLoopUntil([] { return ActivityTracker::shared().idle(); }));
  EXPECT_FALSE(bridge.hasPendingTimers());
  EXPECT_FALSE(clock_.hasRequest());
}

// Only functions are taken; the waiting callbacks are bounded, and a
// cancelled one makes room again.
TEST_F(AnimationFramesTest, MisuseAndTheBound) {
  start(R"(
    const describe = (f) => { try { f(); return 'no error'; } catch (e) { return e.constructor.name; } };
    const ids = [];
    let refused = 'none';
    for (let i = 0; i < )" + std::to_string(AnimationFrames::kMaxPending + 1) + R"(; ++i) {
      try { ids.push(requestAnimationFrame(() => {})); } catch (e) { refused = [i, e.constructor.name]; break; }
    }
    cancelAnimationFrame(ids[0]);
    report({
      notFunctions: [describe(() => requestAnimationFrame()), describe(() => requestAnimationFrame('code'))],
      refused,
      afterCancel: describe(() => requestAnimationFrame(() => {})),
      full: describe(() => requestAnimationFrame(() => {})),
    });
  )");
  EXPECT_EQ(onlyReport(), R"({"notFunctions":["TypeError","TypeError"],"refused":[)" +
                              std::to_string(AnimationFrames::kMaxPending) +
                              R"(,"RangeError"],"afterCancel":"no error","full":"RangeError"})");
}

}  // namespace
}  // namespace quorin::script::testing
