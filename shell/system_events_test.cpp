#include "shell/system_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/mutex.h"
#include "base/run_loop.h"
#include "base/task_queue.h"
#include "testing/ui_test_support.h"

namespace quorin {
namespace {

// Each kind of line becomes its event with the members it carries.
TEST(SystemEventsTest, ParsesEveryType) {
  EventLine registered = parseEventLine(R"({"type":"registered","deviceToken":"0aFF"})");
  ASSERT_TRUE(registered.event) << registered.errorMessage;
  EXPECT_EQ(std::get<system_event::Registered>(*registered.event).deviceToken, std::string("\x0a\xff", 2));

  EventLine emptyToken = parseEventLine(R"({"type":"registered","deviceToken":""})");
  ASSERT_TRUE(emptyToken.event);
  EXPECT_EQ(std::get<system_event::Registered>(*emptyToken.event).deviceToken, "");

  EventLine failed = parseEventLine(
      R"({"type":"registrationFailed","error":{"domain":"NSCocoaErrorDomain","code":3010,"message":"no push","userInfo":{"k":"v"}}})");
  ASSERT_TRUE(failed.event) << failed.errorMessage;
  const SystemError& error = std::get<system_event::RegistrationFailed>(*failed.event).error;
  EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
  EXPECT_EQ(error.code, 3010);
  EXPECT_EQ(error.localizedDescription, "no push");
  EXPECT_EQ(error.userInfo, (boost::json::object{{"k", "v"}}));

  EventLine remote = parseEventLine(R"({"type":"remoteNotification","payload":{"aps":{"badge":2}}})");
  ASSERT_TRUE(remote.event);
  EXPECT_EQ(std::get<system_event::RemoteNotification>(*remote.event).payload.at("aps").at("badge"), 2);

  EventLine response = parseEventLine(
      R"({"type":"notificationResponse","notification":{"identifier":"n1","remote":true},"actionIdentifier":"reply","userText":"ok"})");
  ASSERT_TRUE(response.event) << response.errorMessage;
  const UNNotificationResponse& r = std::get<system_event::NotificationResponse>(*response.event).response;
  EXPECT_EQ(r.notification.requestIdentifier, "n1");
  EXPECT_TRUE(r.notification.remote);
  EXPECT_EQ(r.actionIdentifier, "reply");
  EXPECT_EQ(r.userText, "ok");

  EventLine present = parseEventLine(R"({"type":"willPresent","notification":{"identifier":"n2"}})");
  ASSERT_TRUE(present.event);
  EXPECT_EQ(std::get<system_event::WillPresent>(*present.event).notification.requestIdentifier, "n2");

  EventLine open = parseEventLine(R"({"type":"openURL","url":"myapp://x?y=1","options":{"source":"s"}})");
  ASSERT_TRUE(open.event);
  EXPECT_EQ(std::get<system_event::OpenURL>(*open.event).url, "myapp://x?y=1");
  EXPECT_EQ(std::get<system_event::OpenURL>(*open.event).options, (boost::json::object{{"source", "s"}}));

  for (const char* simple : {R"({"type":"memoryWarning"})", R"({"type":"reload"})", R"({"type":"quit"})"}) {
    EXPECT_TRUE(parseEventLine(simple).event) << simple;
  }
  EXPECT_TRUE(std::holds_alternative<system_event::Quit>(*parseEventLine(R"({"type":"quit"})").event));
}

// A blank line is neither an event nor an error.
TEST(SystemEventsTest, SkipsBlankLines) {
  for (const char* blank : {"", "   ", "\t\r"}) {
    EventLine line = parseEventLine(blank);
    EXPECT_FALSE(line.event);
    EXPECT_TRUE(line.errorMessage.empty());
  }
}

// Each bad line is refused with the reason the user needs.
TEST(SystemEventsTest, RefusesBadLines) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"{not json", "not valid JSON"},
      {"[1]", "not a JSON object"},
      {R"({"deviceToken":"00"})", "type is missing"},
      {R"({"type":7})", "type is not a text"},
      {R"({"type":"shake"})", "unknown type \"shake\""},
      {R"({"type":"registered"})", "registered: deviceToken is missing"},
      {R"({"type":"registered","deviceToken":"abc"})", "registered: deviceToken is not hex text"},
      {R"({"type":"registered","deviceToken":"zz"})", "registered: deviceToken is not hex text"},
      {R"({"type":"registered","deviceToken":12})", "registered: deviceToken is not a text"},
      {R"({"type":"registrationFailed"})", "registrationFailed: error is missing"},
      {R"({"type":"registrationFailed","error":"x"})", "registrationFailed: error is not an object"},
      {R"({"type":"registrationFailed","error":{"code":1}})", "registrationFailed: error.domain is missing"},
      {R"({"type":"registrationFailed","error":{"domain":"d"}})", "registrationFailed: error.code is missing"},
      {R"({"type":"registrationFailed","error":{"domain":"d","code":1.5}})", "error.code is not an integer"},
      {R"({"type":"registrationFailed","error":{"domain":"d","code":1,"userInfo":[]}})",
       "error.userInfo is not an object"},
      {R"({"type":"remoteNotification"})", "remoteNotification: payload is missing"},
      {R"({"type":"remoteNotification","payload":[]})", "remoteNotification: payload is not an object"},
      {R"({"type":"notificationResponse"})", "notificationResponse: "},
      {R"({"type":"notificationResponse","notification":{"content":{}}})", "identifier"},
      {R"({"type":"willPresent"})", "willPresent: notification is missing"},
      {R"({"type":"willPresent","notification":{"identifier":"n","date":"today"}})", "date"},
      {R"({"type":"openURL"})", "openURL: url is missing"},
      {R"({"type":"openURL","url":""})", "openURL: url is missing"},
      {R"({"type":"openURL","url":5})", "openURL: url is not a text"},
      {R"({"type":"openURL","url":"a:b","options":1})", "openURL: options is not an object"},
  };
  for (const Case& c : cases) {
    EventLine line = parseEventLine(c.line);
    EXPECT_FALSE(line.event) << c.line;
    EXPECT_NE(line.errorMessage.find(c.message), std::string::npos)
        << c.line << " gave \"" << line.errorMessage << "\"";
  }
}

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
    FILE* input = std::fopen(path.c_str(), "re");
    EXPECT_NE(input, nullptr);
    if (input == nullptr) return false;
    app_.application().setDelegate(&delegate_);
    EventsFeeder feeder(input, "events.jsonl", app_.application());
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

}  // namespace
}  // namespace quorin
