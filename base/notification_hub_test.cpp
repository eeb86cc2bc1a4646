#include "base/notification_hub.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace quorin {
namespace {

constexpr std::string_view kName = "quorin.test.notification";

// Once removeObserver has returned, the observer is never called again and
// none of its calls is still running: what it uses may be destroyed at once.
TEST(NotificationHubTest, RemovalWaitsForACallInProgressOnAnotherThread) {
  NotificationHub hub;
  auto alive = std::make_shared<std::atomic<bool>>(true);
  std::promise<void> entered;
  std::promise<void> proceed;
  std::shared_future<void> proceeding = proceed.get_future().share();
  std::atomic<int> callsAfterRemoval{0};
  std::atomic<bool> removed{false};
  // The test's own flag, not a static: a repeated run starts afresh.
  std::atomic<bool> first{true};
  NotificationHub::ObserverId id = hub.addObserver(std::string(kName), [&, alive] {
    if (first.exchange(false)) {
      entered.set_value();
      proceeding.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (removed.load()) callsAfterRemoval.fetch_add(1);
    EXPECT_TRUE(alive->load());
  });
  std::thread poster([&] { hub.post(kName); });
  entered.get_future().wait();
  std::thread remover([&] {
    hub.removeObserver(id);
    removed.store(true);
    alive->store(false);  // what the observer used goes now
  });
  proceed.set_value();
  remover.join();
  poster.join();
  hub.post(kName);
  EXPECT_EQ(callsAfterRemoval.load(), 0);
}

// An observer removed by an earlier one during the same post is not called;
// an observer that removes itself returns (no wait on its own call).
TEST(NotificationHubTest, RemovalDuringAPostIsFinalAndSelfRemovalReturns) {
  NotificationHub hub;
  int secondCalls = 0;
  int selfCalls = 0;
  NotificationHub::ObserverId second = 0;
  NotificationHub::ObserverId self = 0;
  NotificationHub::ObserverId first = hub.addObserver(std::string(kName), [&] { hub.removeObserver(second); });
  second = hub.addObserver(std::string(kName), [&] { ++secondCalls; });
  self = hub.addObserver(std::string(kName), [&] {
    ++selfCalls;
    hub.removeObserver(self);
  });
  hub.post(kName);
  hub.post(kName);
  EXPECT_EQ(secondCalls, 0);
  EXPECT_EQ(selfCalls, 1);
  hub.removeObserver(first);
}

}  // namespace
}  // namespace quorin
