// The JavaScript thread's queue and timers, without the engine.
#include "runtime/script_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "base/mutex.h"
#include "testing/thread_names.h"

namespace quorin::script {
namespace {

using namespace std::chrono_literals;

// Runs `body` on the thread and waits for it.
template <typename Body>
void onThread(ScriptThread& thread, Body body) {
  std::promise<void> done;
  thread.post([&] {
    body();
    done.set_value();
  });
  done.get_future().wait();
}

// Waits until no work is in progress anywhere (the task that ran `onThread`'s
// body ends its activity only after the body).
bool waitForIdle() {
  Mutex mutex;
  CondVar changed;
  ActivityTracker::shared().setIdleObserver([&] {
    MutexLock lock(mutex);
    changed.notifyAll();
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  MutexLock lock(mutex);
  bool idle = ActivityTracker::shared().idle();
  while (!idle && changed.waitUntil(mutex, deadline)) idle = ActivityTracker::shared().idle();
  if (!idle) idle = ActivityTracker::shared().idle();
  lock.unlock();
  ActivityTracker::shared().setIdleObserver(nullptr);
  return idle;
}

// Timers fire by deadline, equal deadlines in the order set; a cancelled one
// never fires.
TEST(ScriptThreadTest, TimersFireByDeadline) {
  ScriptThread thread("timers");
  std::vector<std::string> order;  // touched only on the thread
  std::promise<void> finished;
  onThread(thread, [&] {
    thread.startTimer(6ms, 0ms, [&] { order.push_back("late"); });
    thread.startTimer(0ms, 0ms, [&] { order.push_back("first"); });
    thread.startTimer(0ms, 0ms, [&] { order.push_back("second"); });
    auto cancelled = thread.startTimer(1ms, 0ms, [&] { order.push_back("cancelled"); });
    thread.cancelTimer(cancelled);
    thread.cancelTimer(987654);  // unknown: ignored
    thread.startTimer(12ms, 0ms, [&] { finished.set_value(); });
  });
  finished.get_future().wait();
  onThread(thread, [] {});
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "late"}));
}

// An interval stays pending while it repeats, can cancel itself from its own
// run, and then is no longer pending.
TEST(ScriptThreadTest, IntervalRepeatsUntilCancelled) {
  ScriptThread thread("interval");
  int ticks = 0;
  ScriptThread::TimerId id = 0;
  std::promise<bool> pendingDuringRun;
  std::promise<void> stopped;
  onThread(thread, [&] {
    id = thread.startTimer(1ms, 1ms, [&] {
      if (++ticks == 1) pendingDuringRun.set_value(thread.hasPendingTimers());
      if (ticks == 4) {
        thread.cancelTimer(id);
        stopped.set_value();
      }
    });
  });
  EXPECT_TRUE(pendingDuringRun.get_future().get());
  stopped.get_future().wait();
  onThread(thread, [] {});
  EXPECT_EQ(ticks, 4);
  EXPECT_FALSE(thread.hasPendingTimers());
}

// A pending timer is not activity; the idle rule ignores it. Posted tasks are.
TEST(ScriptThreadTest, PendingTimersAreNotActivity) {
  ScriptThread thread("idle");
  onThread(thread, [&] { thread.startTimer(std::chrono::hours(1), 0ms, [] {}); });
  EXPECT_TRUE(thread.hasPendingTimers());
  EXPECT_TRUE(waitForIdle()) << "the pending timer counts as activity";
  onThread(thread, [&] { thread.cancelAllTimers(); });
  EXPECT_FALSE(thread.hasPendingTimers());
}

// A task queued while a timer is due runs first; tasks stay FIFO.
TEST(ScriptThreadTest, TasksGoBeforeDueTimers) {
  ScriptThread thread("fairness");
  std::vector<std::string> order;
  std::promise<void> done;
  onThread(thread, [&] {
    thread.startTimer(0ms, 0ms, [&] {
      order.push_back("timer");
      done.set_value();
    });
    thread.post([&] { order.push_back("task1"); });
    thread.post([&] { order.push_back("task2"); });
  });
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{"task1", "task2", "timer"}));
}

// finish() runs what was queued (and what that posts), then joins; timers
// left are dropped without running.
TEST(ScriptThreadTest, FinishRunsQueuedTasksAndDropsTimers) {
  std::vector<int> ran;
  bool timerRan = false;
  ScriptThread thread("finish");
  // finish() does not wait for a pending timer (this one would hang the test).
  onThread(thread, [&] { thread.startTimer(std::chrono::hours(1), 0ms, [&] { timerRan = true; }); });
  thread.post([&] {
    ran.push_back(1);
    thread.post([&] { ran.push_back(2); });
  });
  thread.finish();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(thread.isCurrent());
  EXPECT_TRUE(ActivityTracker::shared().idle());
  EXPECT_FALSE(timerRan);
}

// The JavaScript thread carries its label as its system name.
TEST(ScriptThreadTest, ThreadIsNamedAfterLabel) {
  ScriptThread thread("script");
  std::string seen;
  onThread(thread, [&] { seen = testing::threadNameFromProc(testing::currentKernelThreadId()); });
  EXPECT_EQ(seen, "script");
}

}  // namespace
}  // namespace quorin::script
