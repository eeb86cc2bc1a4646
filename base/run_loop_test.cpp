// MainRunLoop on GLib's main context: sources and tasks share the loop, and
// only what the host awaits counts as work.
#include "base/run_loop.h"
#include "testing/main_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace quorin {
namespace {

using namespace std::chrono_literals;

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ActivityTracker::shared().idle()); }
  void TearDown() override {
    testing::runMainLoopUntilIdle();
    EXPECT_TRUE(ActivityTracker::shared().idle());
  }
};

// A GLib source attached to the loop's context runs between posted tasks, on the main thread.
TEST_F(RunLoopTest, SourcesRunBetweenTasks) {
  MainRunLoop& loop = MainRunLoop::shared();
  std::vector<std::string> order;
  // Each task posts the next, so a source that is ready all along must get its turn in between.
  std::function<void(int)> chain = [&](int n) {
    order.push_back("task" + std::to_string(n));
    if (n < 3) {
      loop.post([&, n] { chain(n + 1); });
    } else {
      loop.stop();
    }
  };
  g_autoptr(GSource) idle = g_idle_source_new();
  g_source_set_priority(idle, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        auto* seen = static_cast<std::vector<std::string>*>(data);
        if (seen->empty() || seen->back() != "source") seen->push_back("source");
        return G_SOURCE_CONTINUE;
      },
      &order, nullptr);
  g_source_attach(idle, loop.context());
  loop.post([&] { chain(1); });
  loop.run();
  g_source_destroy(idle);
  ASSERT_GE(order.size(), 5u);
  auto sourceAt = std::find(order.begin(), order.end(), "source");
  EXPECT_NE(sourceAt, order.end());
  EXPECT_LT(sourceAt - order.begin(), static_cast<long>(order.size()) - 1) << "a source ran before the last task";
}

// A stop asked for before run() makes it return at once (stopping() until then); a source that only listens keeps nothing busy.
TEST_F(RunLoopTest, StopBeforeRunAndListeningSources) {
  MainRunLoop& loop = MainRunLoop::shared();
  g_autoptr(GSource) listener = g_timeout_source_new(1000000);  // never fires here
  g_source_set_callback(listener, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(listener, loop.context());
  EXPECT_TRUE(ActivityTracker::shared().idle()) << "an attached source is no work";
  EXPECT_FALSE(loop.stopping());
  loop.stop();
  EXPECT_TRUE(loop.stopping());
  loop.run();  // returns at once
  EXPECT_FALSE(loop.stopping()) << "the stop is over once run() has returned";
  g_source_destroy(listener);
}

// A result awaited through a source counts as work from the request until its callback has run: the token rides in the callback's data.
TEST_F(RunLoopTest, AwaitedResultCountsUntilItsCallback) {
  MainRunLoop& loop = MainRunLoop::shared();
  struct Awaited {
    ActivityToken token;
    bool* answered = nullptr;
  };
  bool answered = false;
  auto* awaited = new Awaited();
  awaited->answered = &answered;
  bool idleSeenByObserver = false;
  ActivityTracker::shared().setIdleObserver([&] { idleSeenByObserver = true; });
  g_autoptr(GSource) reply = g_timeout_source_new(20);
  g_source_set_callback(
      reply,
      [](gpointer data) -> gboolean {
        *static_cast<Awaited*>(data)->answered = true;
        return G_SOURCE_REMOVE;
      },
      awaited, [](gpointer data) { delete static_cast<Awaited*>(data); });
  g_source_attach(reply, loop.context());
  EXPECT_FALSE(ActivityTracker::shared().idle()) << "awaiting the reply";
  bool idleAfterAnswer = false;
  EXPECT_TRUE(testing::runMainLoopUntil([&] {
    idleAfterAnswer = ActivityTracker::shared().idle();
    if (idleAfterAnswer) {
      EXPECT_TRUE(answered) << "idle before the reply's callback ran";
    }
    return idleAfterAnswer;
  }, 5s));
  EXPECT_TRUE(answered);
  EXPECT_TRUE(idleSeenByObserver);
  ActivityTracker::shared().setIdleObserver(nullptr);
}

}  // namespace
}  // namespace quorin
