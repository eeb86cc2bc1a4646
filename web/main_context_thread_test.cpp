#include "web/main_context_thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorin::web {
namespace {

// The thread carries its system name and its context is the thread default
// there, so GIO objects made on it attach their sources to it.
TEST(MainContextThreadTest, RunsOnANamedThreadWithItsContextAsDefault) {
  MainContextThread thread("quorin.network");
  std::string name;
  bool isDefault = false;
  bool current = false;
  thread.runAndWait([&] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    isDefault = g_main_context_get_thread_default() == thread.context();
    current = thread.isCurrent();
  });
  EXPECT_EQ(name, "quorin.network");
  EXPECT_TRUE(isDefault);
  EXPECT_TRUE(current);
  EXPECT_FALSE(thread.isCurrent());
}

// Tasks from several threads run in each poster's order; a task's own posts
// run after the tasks already queued; destruction runs what was posted.
TEST(MainContextThreadTest, RunsTasksInOrderAndAllBeforeItGoes) {
  std::mutex mutex;
  std::vector<std::pair<int, int>> ran;  // (poster, sequence)
  std::vector<int> nested;
  {
    MainContextThread thread("test.order");
    std::vector<std::thread> posters;
    for (int poster = 0; poster < 3; ++poster) {
      posters.emplace_back([&, poster] {
        for (int i = 0; i < 200; ++i) {
          thread.post([&, poster, i] {
            std::lock_guard lock(mutex);
            ran.emplace_back(poster, i);
          });
        }
      });
    }
    for (auto& p : posters) p.join();
    thread.post([&] {
      thread.post([&] { nested.push_back(2); });
      nested.push_back(1);
    });
  }
  ASSERT_EQ(ran.size(), 600u);
  std::vector<int> next(3, 0);
  for (auto [poster, i] : ran) EXPECT_EQ(i, next[poster]++) << "poster " << poster;
  EXPECT_EQ(nested, (std::vector<int>{1, 2}));
}

// A post that comes as the queue is being drained still wakes the loop:
// every one of many round trips, each posted the moment the last one ran,
// and posts from a second thread meanwhile, comes back in time.
TEST(MainContextThreadTest, NoPostIsLostWhileTheQueueDrains) {
  MainContextThread thread("test.wake");
  std::atomic<bool> stop{false};
  std::atomic<int> background{0};
  std::thread other([&] {
    for (int i = 0; i < 20000 && !stop.load(); ++i) {
      thread.post([&] { ++background; });
      if (i % 16 == 0) std::this_thread::yield();
    }
  });
  int trips = 0;
  for (; trips < 20000; ++trips) {
    auto ran = std::make_shared<std::promise<void>>();
    thread.post([ran] { ran->set_value(); });
    if (ran->get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) break;
  }
  stop.store(true);
  other.join();
  if (trips != 20000) {
    // The loop will not run again: destroying the thread would wait forever.
    ADD_FAILURE() << "round trip " << trips << " did not come back within 10 s: its wake-up was lost";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  thread.runAndWait([] {});
  EXPECT_GT(background.load(), 0);
}

}  // namespace
}  // namespace quorin::web
