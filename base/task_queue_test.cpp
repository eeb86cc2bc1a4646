// SerialQueue, ActivityTracker, MainRunLoop and ManualQueue: order, the
// activity count behind the idle rule, and the threads tasks run on.
#include "base/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "base/run_loop.h"
#include "testing/main_loop.h"
#include "testing/manual_queue.h"
#include "testing/thread_names.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;

// Every test starts and must end with no work in progress.
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ActivityTracker::shared().idle()); }
  void TearDown() override {
    testing::runMainLoopUntilIdle();
    EXPECT_TRUE(ActivityTracker::shared().idle());
    ActivityTracker::shared().setIdleObserver(nullptr);
  }
};

// Tasks run in the order posted, one at a time, including tasks posted from
// several threads (each thread's own order kept) and from a task.
TEST_F(QueueTest, SerialQueueRunsInOrderOneAtATime) {
  std::vector<int> order;  // touched only by the queue's tasks
  std::atomic<int> running{0};
  bool overlapped = false;
  {
    auto queue = newSerialQueue("order");
    auto task = [&](int n) {
      return [&, n] {
        if (running.fetch_add(1) != 0) overlapped = true;
        order.push_back(n);
        running.fetch_sub(1);
      };
    };
    std::thread other([&] {
      for (int i = 1000; i < 1100; ++i) queue->post(task(i));
    });
    for (int i = 0; i < 100; ++i) queue->post(task(i));
    queue->post([&, q = queue.get()] { q->post(task(-1)); });
    other.join();
  }  // destruction drains
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 201u);
  std::vector<int> mine, theirs;
  for (int n : order) (n >= 1000 ? theirs : mine).push_back(n);
  ASSERT_EQ(mine.size(), 101u);
  for (size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(mine[i], static_cast<int>(i));
    EXPECT_EQ(theirs[i], static_cast<int>(1000 + i));
  }
  EXPECT_EQ(mine.back(), -1) << "a task posted by a task runs after what was queued before it";
}

// Destroying a queue runs everything already posted before it returns.
TEST_F(QueueTest, SerialQueueDrainsOnDestruction) {
  std::atomic<int> ran{0};
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  auto queue = newSerialQueue("drain");
  queue->post([open] { open.wait(); });
  for (int i = 0; i < 50; ++i) queue->post([&] { ++ran; });
  std::thread opener([&] { gate.set_value(); });
  queue.reset();
  opener.join();
  EXPECT_EQ(ran.load(), 50);
}

// isCurrent() is true only on the queue's own thread.
TEST_F(QueueTest, SerialQueueIsCurrentOnlyOnItsThread) {
  auto queue = newSerialQueue("current");
  auto other = newSerialQueue("other");
  std::promise<std::pair<bool, bool>> seen;
  queue->post([&] { seen.set_value({queue->isCurrent(), other->isCurrent()}); });
  auto [inside, otherInside] = seen.get_future().get();
  EXPECT_TRUE(inside);
  EXPECT_FALSE(otherInside);
  EXPECT_FALSE(queue->isCurrent());
  EXPECT_EQ(queue->label(), "current");
}

// A posted task counts as activity until it has run; the idle observer hears
// the count reach zero.
TEST_F(QueueTest, PostedTaskCountsUntilItHasRun) {
  std::atomic<int> idleCalls{0};
  ActivityTracker::shared().setIdleObserver([&] { ++idleCalls; });
  std::promise<void> gate;
  std::promise<void> started;
  auto queue = newSerialQueue("activity");
  queue->post([&] {
    started.set_value();
    gate.get_future().wait();
  });
  queue->post([] {});
  started.get_future().wait();
  EXPECT_FALSE(ActivityTracker::shared().idle());
  EXPECT_EQ(idleCalls.load(), 0);
  gate.set_value();
  queue.reset();
  EXPECT_TRUE(ActivityTracker::shared().idle());
  EXPECT_GE(idleCalls.load(), 1);
}

// begin/end nest, tokens move without ending twice.
TEST_F(QueueTest, ActivityTokensCountOnce) {
  std::atomic<int> idleCalls{0};
  ActivityTracker::shared().setIdleObserver([&] { ++idleCalls; });
  {
    ActivityToken first;
    ActivityToken moved(std::move(first));
    ActivityTracker::shared().begin();
    EXPECT_FALSE(ActivityTracker::shared().idle());
    ActivityTracker::shared().end();
    EXPECT_FALSE(ActivityTracker::shared().idle()) << "the moved token still counts";
    EXPECT_EQ(idleCalls.load(), 0);
  }
  EXPECT_TRUE(ActivityTracker::shared().idle());
  EXPECT_EQ(idleCalls.load(), 1);
}

// run() runs posted tasks in order until stop(); what is still queued then is
// dropped and stops counting.
TEST_F(QueueTest, MainRunLoopRunsUntilStopped) {
  MainRunLoop& loop = MainRunLoop::shared();
  std::vector<int> order;
  bool currentInside = false;
  std::thread poster([&] {
    loop.post([&] { order.push_back(1); currentInside = loop.isCurrent(); });
    loop.post([&] {
      order.push_back(2);
      loop.stop();
      loop.post([&] { order.push_back(3); });  // dropped
    });
  });
  poster.join();
  loop.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(currentInside);
  EXPECT_TRUE(ActivityTracker::shared().idle());
}

// isCurrent() is false on other threads; testing::runMainLoopUntil() waits for a
// post from another thread.
TEST_F(QueueTest, MainRunLoopThreadAndWaiting) {
  MainRunLoop& loop = MainRunLoop::shared();
  EXPECT_TRUE(loop.isCurrent());
  bool fromOther = true;
  std::thread([&] { fromOther = loop.isCurrent(); }).join();
  EXPECT_FALSE(fromOther);

  bool arrived = false;
  std::thread later([&] { loop.post([&] { arrived = true; }); });
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return arrived; }));
  later.join();
  EXPECT_FALSE(testing::runMainLoopUntil([] { return false; }, 1ms)) << "gives up at the timeout";
}

// A serial queue's thread carries the queue's label as its system name, so
// that top -H and a debugger tell the queues apart.
TEST_F(QueueTest, SerialQueueThreadIsNamedAfterLabel) {
  pid_t tid = 0;
  std::string seen;
  {
    auto queue = newSerialQueue("quorin.Linking");
    std::promise<void> ran;
    queue->post([&] {
      tid = testing::currentKernelThreadId();
      seen = testing::threadNameFromProc(tid);
      ran.set_value();
    });
    ran.get_future().wait();
  }
  EXPECT_NE(tid, testing::currentKernelThreadId()) << "ran on a thread of its own";
  EXPECT_EQ(seen, "quorin.Linking");
}

// hasWaitingTasks tells a task whether others wait behind it.
TEST_F(QueueTest, SerialQueueTellsOfWaitingTasks) {
  auto queue = newSerialQueue("waiting");
  std::promise<void> release;
  std::promise<bool> first;
  std::promise<bool> last;
  queue->post([&, opened = release.get_future().share()] {
    opened.wait();
    first.set_value(queue->hasWaitingTasks());
  });
  queue->post([&] { last.set_value(queue->hasWaitingTasks()); });
  release.set_value();
  EXPECT_TRUE(first.get_future().get());
  EXPECT_FALSE(last.get_future().get());
}

// A ManualQueue runs nothing until drained; the drain runs in order, tasks
// posted by tasks too, and counts them as activity until then.
TEST_F(QueueTest, ManualQueueRunsOnDrain) {
  testing::ManualQueue queue;
  std::vector<int> order;
  bool currentInside = false;
  queue.post([&] { order.push_back(1); queue.post([&] { order.push_back(3); }); });
  queue.post([&] { order.push_back(2); currentInside = queue.isCurrent(); });
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(queue.pendingCount(), 2u);
  EXPECT_FALSE(ActivityTracker::shared().idle());
  EXPECT_EQ(queue.runUntilIdle(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(currentInside);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_TRUE(ActivityTracker::shared().idle());
}

// runOne runs the first task only; what it posts waits behind the rest.
TEST_F(QueueTest, ManualQueueRunsOneStep) {
  testing::ManualQueue queue;
  std::vector<int> order;
  bool currentInside = false;
  queue.post([&] {
    order.push_back(1);
    currentInside = queue.isCurrent();
    queue.post([&] { order.push_back(3); });
  });
  queue.post([&] { order.push_back(2); });
  EXPECT_TRUE(queue.runOne());
  EXPECT_EQ(order, (std::vector<int>{1}));
  EXPECT_TRUE(currentInside);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_EQ(queue.pendingCount(), 2u);
  EXPECT_TRUE(queue.runOne());
  EXPECT_TRUE(queue.runOne());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(queue.runOne());
  EXPECT_TRUE(ActivityTracker::shared().idle());
}

// Tasks never run are dropped with the queue and stop counting.
TEST_F(QueueTest, ManualQueueDropsOnDestruction) {
  bool ran = false;
  {
    testing::ManualQueue queue;
    queue.post([&] { ran = true; });
    EXPECT_FALSE(ActivityTracker::shared().idle());
  }
  EXPECT_FALSE(ran);
  EXPECT_TRUE(ActivityTracker::shared().idle());
}

}  // namespace
}  // namespace quorin
