#include "shell/control_server.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "base/run_loop.h"
#include "shell/control_client.h"
#include "testing/child_process.h"
#include "testing/main_loop.h"
#include "testing/thread_names.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;

// The control server on the test session's bus, called as a tool calls it
// (deliverToRunningApp on a connection of its own). The tool's call blocks, so
// it runs on a thread of its own while the test's thread stands for the main
// thread and runs the main loop.
class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    server_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(server_, nullptr) << "no session bus: run under scripts/with-test-session.sh";
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(address, nullptr) << error->message;
    client_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    ASSERT_NE(client_, nullptr) << error->message;
    name_ = "org.quorin.test.Control.p" + std::to_string(::getpid()) + "_" + std::to_string(++serial_);
  }
  void TearDown() override {
    if (client_ != nullptr) {
      g_dbus_connection_close_sync(client_, nullptr, nullptr);
      g_object_unref(client_);
    }
    if (server_ != nullptr) g_object_unref(server_);
  }

  // What claim() found: the name owned, taken by another process, or refused.
  enum class Claim { kOwned, kTaken, kFailed };

  std::unique_ptr<ControlServer> claim(GDBusConnection* connection, Claim expected) {
    Result<std::unique_ptr<ControlServer>> claimed = ControlServer::claim(connection, name_);
    if (!claimed.ok()) {
      EXPECT_EQ(expected, Claim::kFailed) << claimed.error().localizedDescription;
      return nullptr;
    }
    std::unique_ptr<ControlServer> server = std::move(claimed).value();
    EXPECT_EQ(server != nullptr ? Claim::kOwned : Claim::kTaken, expected);
    return server;
  }

  // Sends `line` from the client's thread; the test's thread runs the main
  // loop meanwhile (see await()), which the outcome wakes.
  std::future<DeliverOutcome> send(const std::string& line) {
    return std::async(std::launch::async, [client = client_, name = name_, line] {
      DeliverOutcome outcome = deliverToRunningApp(client, name, line, 10s);
      MainRunLoop::shared().post([] {});
      return outcome;
    });
  }
  // Runs the main loop until the outcome is there.
  DeliverOutcome await(std::future<DeliverOutcome>& outcome) {
    EXPECT_TRUE(testing::runMainLoopUntil([&] { return outcome.wait_for(0s) == std::future_status::ready; }, 15s));
    return outcome.get();
  }

  GDBusConnection* server_ = nullptr;
  GDBusConnection* client_ = nullptr;
  std::string name_;
  static inline int serial_ = 0;
};

// The name is owned by the first claim; another connection's claim finds it
// taken, and gets it once the first server is gone.
TEST_F(ControlServerTest, ClaimOwnsTheNameOnceAndReleasesIt) {
  std::unique_ptr<ControlServer> server = claim(server_, Claim::kOwned);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->name(), name_);
  EXPECT_EQ(claim(client_, Claim::kTaken), nullptr);
  server.reset();
  std::unique_ptr<ControlServer> second = claim(client_, Claim::kOwned);
  EXPECT_NE(second, nullptr);
}

// An accepted line reaches the sink as its event on the main thread, and the
// sink's answer goes back to the caller as JSON text.
TEST_F(ControlServerTest, AcceptedEventReachesTheSinkAndItsAnswerTheCaller) {
  std::unique_ptr<ControlServer> server = claim(server_, Claim::kOwned);
  ASSERT_NE(server, nullptr);
  const std::thread::id mainThread = std::this_thread::get_id();
  std::vector<SystemEvent> events;
  server->setSink([&](ForwardedEvent event) {
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
    events.push_back(event.event);
    event.answer(boost::json::object{{"handled", true}});
  });
  auto outcome = send(R"({"type":"openURL","url":"quorin://note/1"})");
  DeliverOutcome result = await(outcome);
  EXPECT_EQ(result.kind, DeliverOutcome::Kind::kAnswered) << result.text;
  EXPECT_EQ(boost::json::parse(result.text), boost::json::parse(R"({"handled":true})"));
  EXPECT_EQ(events.size(), 1u);
}

// Events accepted before the sink is set wait for it, in their order.
TEST_F(ControlServerTest, EventsBeforeTheSinkWaitForIt) {
  std::unique_ptr<ControlServer> server = claim(server_, Claim::kOwned);
  ASSERT_NE(server, nullptr);
  auto first = send(R"({"type":"memoryWarning"})");
  // Accepted and taken by the main loop, with no sink yet: nothing answers.
  EXPECT_FALSE(testing::runMainLoopUntil([&] { return first.wait_for(0s) == std::future_status::ready; }, 300ms));
  int delivered = 0;
  server->setSink([&](ForwardedEvent event) {
    ++delivered;
    event.answer(boost::json::object{{"delivered", true}});
  });
  DeliverOutcome result = await(first);
  EXPECT_EQ(result.kind, DeliverOutcome::Kind::kAnswered) << result.text;
  EXPECT_EQ(delivered, 1);
}

// A line that is not an event is refused with the reason an events file's
// line gets, before anything reaches the sink.
TEST_F(ControlServerTest, BadLinesAreRefusedWithTheirReason) {
  std::unique_ptr<ControlServer> server = claim(server_, Claim::kOwned);
  ASSERT_NE(server, nullptr);
  int delivered = 0;
  server->setSink([&](ForwardedEvent) { ++delivered; });
  struct Case {
    const char* line;
    const char* reasonPart;
  };
  const Case cases[] = {
      {"{not json", ""},
      {R"({"type":"noSuchType"})", "noSuchType"},
      {R"({"type":"openURL"})", "url"},
      {"", "blank"},
  };
  for (const Case& c : cases) {
    auto outcome = send(c.line);
    DeliverOutcome result = await(outcome);
    EXPECT_EQ(result.kind, DeliverOutcome::Kind::kRefused) << c.line << ": " << result.text;
    EXPECT_NE(result.text.find(c.reasonPart), std::string::npos) << c.line << ": " << result.text;
  }
  auto tooLong = send(R"({"type":"openURL","url":")" + std::string(2 * 1024 * 1024, 'a') + R"("})");
  DeliverOutcome result = await(tooLong);
  EXPECT_EQ(result.kind, DeliverOutcome::Kind::kRefused) << result.text;
  EXPECT_NE(result.text.find("longer than"), std::string::npos) << result.text;
  EXPECT_EQ(delivered, 0);
}

// Once the server stops accepting, calls are answered "not delivered" at
// once, so the caller may start the app itself.
TEST_F(ControlServerTest, AfterStopAcceptingCallsAreNotDelivered) {
  std::unique_ptr<ControlServer> server = claim(server_, Claim::kOwned);
  ASSERT_NE(server, nullptr);
  int delivered = 0;
  server->setSink([&](ForwardedEvent) { ++delivered; });
  server->stopAccepting();
  auto outcome = send(R"({"type":"memoryWarning"})");
  DeliverOutcome result = await(outcome);
  EXPECT_EQ(result.kind, DeliverOutcome::Kind::kNotDelivered) << result.text;
  EXPECT_EQ(delivered, 0);
}

// An event delivered but never answered when the server goes fails its call
// with the stop's reason (the app stopped before the answer), not the
// caller's timeout.
TEST_F(ControlServerTest, UnansweredEventFailsItsCallAtTheStop) {
  std::unique_ptr<ControlServer> server = claim(server_, Claim::kOwned);
  ASSERT_NE(server, nullptr);
  std::vector<ForwardedEvent> kept;
  server->setSink([&](ForwardedEvent event) { kept.push_back(std::move(event)); });
  auto outcome = send(R"({"type":"memoryWarning"})");
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return !kept.empty(); }, 10s));
  server.reset();
  kept.clear();  // the answer goes with the runtime
  DeliverOutcome result = await(outcome);
  EXPECT_EQ(result.kind, DeliverOutcome::Kind::kFailed) << result.text;
  // The stop's own reason, not the client's timeout.
  EXPECT_NE(result.text.find("the app stopped before the event was answered"), std::string::npos) << result.text;
}

// The control's thread carries a name the system shows (top -H, a debugger),
// and is gone once the server is.
TEST_F(ControlServerTest, ControlThreadIsNamed) {
  auto controlThreads = [] {
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
      if (testing::threadNameFromProc(std::stoi(entry.path().filename().string())) == "quorin.control") ++found;
    }
    return found;
  };
  std::unique_ptr<ControlServer> server = claim(server_, Claim::kOwned);
  ASSERT_NE(server, nullptr);
  // The thread names itself as it starts.
  EXPECT_TRUE(testing::waitUntil([&] { return controlThreads() == 1; }, 10s));
  server.reset();
  EXPECT_EQ(controlThreads(), 0);
}

}  // namespace
}  // namespace quorin
