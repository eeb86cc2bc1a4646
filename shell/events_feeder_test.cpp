#include "shell/events_feeder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <boost/json/serialize.hpp>
#include <glib.h>

#include "base/mutex.h"
#include "base/run_loop.h"
#include "base/task_queue.h"
#include "testing/system_test_support.h"

namespace quorin {
namespace {

// An application delegate that records the URLs it is given. On each one it
// starts work on another queue that ends with a task on the main thread, so
// the host is busy for a while after the delivery returns.
class BusyDelegate final : public UIApplicationDelegate {
 public:
  bool didFinishLaunchingWithOptions(UIApplication&, const boost::json::value&) override { return true; }
  void didRegisterForRemoteNotificationsWithDeviceToken(UIApplication&, std::string_view) override {}
  void didFailToRegisterForRemoteNotificationsWithError(UIApplication&, const SystemError&) override {}
  void didReceiveRemoteNotification(UIApplication&, boost::json::object, FetchCompletionHandler) override {}
  bool openURL(UIApplication&, const std::string& url, const boost::json::object&) override {
    // What the previous delivery started must have finished by now.
    deliveries.push_back(url + (finishedWork == static_cast<int>(deliveries.size()) ? "" : " (too early)"));
    worker->post([this] { MainRunLoop::shared().post([this] { ++finishedWork; }); });
    return true;
  }

  std::unique_ptr<TaskQueue> worker = newSerialQueue("busy-delegate");
  std::vector<std::string> deliveries;
  int finishedWork = 0;  // main thread
};

class EventsFeederTest : public ::testing::Test {
 protected:
  // Feeds `lines` to the application and runs the main run loop until the
  // feeder stops it. Returns false when a guard had to stop the loop instead
  // (the feeder never would have).
  bool feed(const std::string& lines, bool rootComponentStarts = true) {
    std::string path = folder_ / "events.jsonl";
    std::ofstream(path) << lines;
    Result<int> input = openEventsInput(path);
    EXPECT_TRUE(input.ok());
    if (!input.ok()) return false;
    return feedFrom(input.value(), rootComponentStarts);
  }

  bool feedFrom(int fd, bool rootComponentStarts = true) {
    app_.application().setDelegate(&delegate_);
    EventsFeeder feeder(fd, "events.jsonl", app_.application());
    feeder.start();
    if (rootComponentStarts) feeder.rootComponentStarted();
    HangGuard guard;
    MainRunLoop::shared().run();
    app_.application().setDelegate(nullptr);
    return !guard.fired();
  }

  // Stops the main run loop if it is still running long after any feeder
  // would have stopped it, so that a fault fails the test instead of hanging it.
  class HangGuard {
   public:
    HangGuard()
        : thread_([this] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            MutexLock lock(mutex_);
            while (!finished_ && done_.waitUntil(mutex_, deadline)) {
            }
            if (!finished_) {
              fired_ = true;
              MainRunLoop::shared().stop();
            }
          }) {}
    ~HangGuard() {
      {
        MutexLock lock(mutex_);
        finished_ = true;
      }
      done_.notifyOne();
      thread_.join();
    }
    bool fired() {
      MutexLock lock(mutex_);
      return fired_;
    }

   private:
    Mutex mutex_;
    CondVar done_;
    bool finished_ GUARDED_BY(mutex_) = false;
    bool fired_ GUARDED_BY(mutex_) = false;
    std::thread thread_;  // last: starts after the fields above exist
  };

  testing::TemporaryDirectory folder_;
  testing::TestApplication app_;
  BusyDelegate delegate_;
};

// Each line waits until the work the previous one started has ended; at the end of the input the feeder stops the loop.
TEST_F(EventsFeederTest, DeliversEachLineOnceIdle) {
  testing::TraceCapture trace;
  feed(R"({"type":"openURL","url":"a://1"}
{"type":"openURL","url":"a://2"}

{"type":"openURL","url":"a://3"}
)");
  EXPECT_EQ(delegate_.deliveries, (std::vector<std::string>{"a://1", "a://2", "a://3"}));
  EXPECT_EQ(trace.ops(), (std::vector<std::string>{"openURL.return", "openURL.return", "openURL.return"}));
}

// Without a root component nothing is delivered, but an input that ends with nothing left to deliver still stops the loop.
TEST_F(EventsFeederTest, EndOfEmptyInputStopsWithoutARootComponent) {
  testing::TraceCapture trace;
  EXPECT_TRUE(feed("", /*rootComponentStarts=*/false));
  EXPECT_TRUE(delegate_.deliveries.empty());
  EXPECT_TRUE(trace.ops().empty());
}

// A quit line stops the loop; the lines after it are not delivered.
TEST_F(EventsFeederTest, QuitStopsDelivery) {
  feed(R"({"type":"openURL","url":"a://before"}
{"type":"quit"}
{"type":"openURL","url":"a://after"}
)");
  EXPECT_EQ(delegate_.deliveries, std::vector<std::string>{"a://before"});
}

// A quit asked for by the host (the window closed) stops the loop once the work in progress has ended, also before
// any root component has started and with no input at all.
TEST_F(EventsFeederTest, QuitWhenIdleWaitsForTheWorkInProgress) {
  app_.application().setDelegate(&delegate_);
  EventsFeeder feeder(app_.application());
  feeder.start();
  delegate_.openURL(app_.application(), "a://busy", {});  // work on another queue, ending on the main thread
  feeder.quitWhenIdle();
  HangGuard guard;
  MainRunLoop::shared().run();
  app_.application().setDelegate(nullptr);
  EXPECT_FALSE(guard.fired()) << "the quit never came";
  EXPECT_EQ(delegate_.finishedWork, 1) << "stopped before the work in progress ended";
}

// Refused lines of every kind are each reported with their number and skipped; the lines around them are delivered.
TEST_F(EventsFeederTest, ReportsAndSkipsRefusedLines) {
  std::string longLine(kMaxEventLineBytes + 1, 'x');
  ::testing::internal::CaptureStderr();
  feed("{\"type\":\"openURL\",\"url\":\"a://1\"}\n" + longLine + "\nnot json\n{\"type\":\"openURL\",\"url\":\"a://2\"}\n");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(delegate_.deliveries, (std::vector<std::string>{"a://1", "a://2"}));
  EXPECT_NE(err.find("quorin: events.jsonl: line 2 is longer than 1048576 bytes (skipped)"), std::string::npos) << err;
  EXPECT_NE(err.find("quorin: events.jsonl:3: not valid JSON"), std::string::npos) << err;
}

// A stop asked for while an endless input is being fed (a `yes`-like writer) is seen between two lines.
TEST_F(EventsFeederTest, StopIsSeenBetweenLinesOfAnEndlessInput) {
  std::signal(SIGPIPE, SIG_IGN);
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  std::atomic<bool> writing{true};
  // The stop comes once the feeder has taken lines: more than a pipe holds
  // has been written.
  constexpr size_t kWrittenBeforeTheStop = 256u << 10;
  std::promise<void> feeding;
  std::thread writer([&] {
    const std::string line = "{\"type\":\"memoryWarning\"}\ngarbage\n";
    size_t written = 0;
    bool told = false;
    ssize_t n = 0;
    while (writing.load() && (n = ::write(pipeFds[1], line.data(), line.size())) > 0) {
      written += static_cast<size_t>(n);
      if (!told && written >= kWrittenBeforeTheStop) {
        told = true;
        feeding.set_value();
      }
    }
    if (!told) feeding.set_value();  // the feeder closed its end early: the stopper must not wait forever
    ::close(pipeFds[1]);
  });
  std::thread stopper([fed = feeding.get_future()] {
    fed.wait();
    MainRunLoop::shared().stop();
  });
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(feedFrom(pipeFds[0])) << "the loop did not see the stop";
  std::string err = ::testing::internal::GetCapturedStderr();
  writing.store(false);  // the feeder closed the read end: the writer's next write fails
  stopper.join();
  writer.join();
  EXPECT_NE(err.find("not valid JSON"), std::string::npos) << err;
}

// Forwarded events follow the idle rule and are each answered (a quit's
// before the loop stops); those still queued when the feeder goes are dropped.
TEST_F(EventsFeederTest, ForwardedEventsAreAnsweredAndLeftoversDropped) {
  app_.application().setDelegate(&delegate_);
  std::vector<std::string> answers;
  int dropped = 0;
  {
    EventsFeeder feeder(app_.application());
    for (SystemEvent event : {SystemEvent(system_event::OpenURL{"a://1", {}}),
                              SystemEvent(system_event::OpenURL{"a://2", {}}), SystemEvent(system_event::Quit{}),
                              SystemEvent(system_event::OpenURL{"a://never", {}})}) {
      feeder.enqueue({std::move(event),
                      [&answers](boost::json::object answer) { answers.push_back(boost::json::serialize(answer)); },
                      [&dropped] { ++dropped; },
                      {}});
    }
    feeder.start();
    feeder.rootComponentStarted();
    HangGuard guard;
    MainRunLoop::shared().run();
    EXPECT_FALSE(guard.fired());
    EXPECT_EQ(delegate_.deliveries, (std::vector<std::string>{"a://1", "a://2"}));
    EXPECT_EQ(answers, (std::vector<std::string>{R"({"handled":true})", R"({"handled":true})", R"({"delivered":true})"}));
    EXPECT_EQ(dropped, 0);
  }
  EXPECT_EQ(dropped, 1);
  app_.application().setDelegate(nullptr);
}

// After a reload the next event waits for the new generation's root
// component.
TEST_F(EventsFeederTest, EventAfterReloadWaitsForTheNewRootComponent) {
  app_.application().setDelegate(&delegate_);
  EventsFeeder feeder(app_.application());
  for (SystemEvent event : {SystemEvent(system_event::Reload{}), SystemEvent(system_event::OpenURL{"a://after", {}}),
                            SystemEvent(system_event::Quit{})}) {
    feeder.enqueue({std::move(event), nullptr, nullptr, {}});
  }
  feeder.start();
  feeder.rootComponentStarted();
  std::vector<std::string> deliveredBeforeRestart{"(not yet)"};
  struct Restart {
    EventsFeeder* feeder;
    BusyDelegate* delegate;
    std::vector<std::string>* seen;
  } restart{&feeder, &delegate_, &deliveredBeforeRestart};
  g_timeout_add(
      200,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Restart*>(data);
        *r->seen = r->delegate->deliveries;
        r->feeder->rootComponentStarted();
        return G_SOURCE_REMOVE;
      },
      &restart);
  HangGuard guard;
  MainRunLoop::shared().run();
  EXPECT_FALSE(guard.fired());
  EXPECT_TRUE(deliveredBeforeRestart.empty());
  EXPECT_EQ(delegate_.deliveries, std::vector<std::string>{"a://after"});
  app_.application().setDelegate(nullptr);
}

}  // namespace
}  // namespace quorin
