// The headless frame clock on the main loop.
#include "runtime/frame_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/main_loop.h"

namespace quorin {
namespace {

using Clock = std::chrono::steady_clock;

// Requests made before a frame are called at that frame, in order, with its
// time (never in the future); a request made by a callback gets the next
// step, one interval later.
TEST(IntervalFrameClockTest, FramesFollowTheGrid) {
  IntervalFrameClock clock;
  std::vector<std::string> calls;
  std::vector<Clock::time_point> times;
  Clock::time_point asked = Clock::now();
  clock.requestFrame([&](Clock::time_point time) {
    calls.push_back("first");
    times.push_back(time);
    EXPECT_LE(time, Clock::now());
    clock.requestFrame([&](Clock::time_point next) {
      calls.push_back("next");
      times.push_back(next);
    });
  });
  clock.requestFrame([&](Clock::time_point time) {
    calls.push_back("second");
    times.push_back(time);
  });
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return calls.size() == 3; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "next"}));
  EXPECT_EQ(times[0], times[1]);
  EXPECT_GE(times[0], asked);
  EXPECT_LT(times[0] - asked, IntervalFrameClock::kFrameInterval + std::chrono::nanoseconds(1));
  EXPECT_EQ(times[2] - times[0], IntervalFrameClock::kFrameInterval);
}

// A request still waiting when the clock goes is destroyed uncalled, and
// nothing of the clock is left on the main loop.
TEST(IntervalFrameClockTest, DestroyedWithARequestWaiting) {
  auto held = std::make_shared<int>(0);
  bool called = false;
  {
    IntervalFrameClock clock;
    clock.requestFrame([&called, held](Clock::time_point) { called = true; });
  }
  EXPECT_EQ(held.use_count(), 1);
  Clock::time_point until = Clock::now() + 2 * IntervalFrameClock::kFrameInterval;
  testing::runMainLoopUntil([&] { return Clock::now() >= until; }, std::chrono::milliseconds(100));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quorin
