// Runs the built `quorin` against a mock desktop notification service: what
// the app presents is shown there, and a click on it reaches the script.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>

#include "testing/bus_name_owner.h"
#include "testing/child_process.h"
#include "testing/dbus_mock.h"
#include "testing/file_contents.h"
#include "testing/system_test_support.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;
using boost::json::object;
using boost::json::value;
using testing::DbusMock;
using testing::TestBus;

// Bus name and object path of the desktop notification interface. The mock claims this name on the
// session bus, and every mock call targets this path.
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

// Prints each notification response the script hears and its root component's start.
constexpr const char* kResponsePrinter = R"JS(
Host.registerComponent('Quorin', function () {
  Host.addListener('PushNotifications', 'localNotificationReceived', function (payload) {
    console.log('response ' + JSON.stringify(payload));
  });
  console.log('started');
});
)JS";

// Gives every wait a ten-second default.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  return testing::waitUntil(done, timeout);
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes after the end of each match, so matches never overlap. For example, "aaaa"
  // contains "aa" twice here, not three times.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Each test gets a fresh temporary folder for the bundle, container, trace and output files. The
// constructor writes the bundle before any app starts, so a test that replaces main.jsbundle must
// do so before launching.
class DesktopRunTest : public ::testing::Test {
 protected:
  DesktopRunTest() {
    std::filesystem::create_directory(bundle());
    std::ofstream(bundle() + "/Info.json") << R"({"bundleIdentifier":"com.quorin.desktop","displayName":"Desk Top"})";
    std::ofstream(bundle() + "/main.jsbundle") << kResponsePrinter;
  }
  std::string bundle() const { return folder_ / "Test.app"; }
  std::string tracePath() const { return folder_ / "trace.jsonl"; }
  // `events` names the file or FIFO from which the app reads simulated system events, one JSON
  // object per line.
  std::vector<std::string> arguments(const std::string& events) const {
    return {testing::quorinExecutablePath(), "--main-bundle", bundle(), "--container", folder_ / "container",
            "--trace", tracePath(), "--events", events, "--vendor-id", "none"};
  }
  // Re-reads the whole trace file on each call, so the result reflects whatever the app has
  // written so far.
  std::vector<object> trace() const { return testing::parseJsonLines(testing::slurp(tracePath())); }
  std::vector<object> traced(const std::string& op) const {
    std::vector<object> found;
    for (const object& record : trace()) {
      if (record.at("op") == op.c_str()) found.push_back(record);
    }
    return found;
  }

  // The number of Notify calls the service has received.
  size_t notifyCount() {
    std::string error;
    // A failed call counts as zero, so a poll through eventually simply retries.
    g_autoptr(GVariant) reply = service->callMock(kPath, "GetMethodCalls", g_variant_new("(s)", "Notify"), &error);
    if (reply == nullptr) return 0;
    // The reply's first child is the array of recorded calls, and its length is the count.
    g_autoptr(GVariant) calls = g_variant_get_child_value(reply, 0);
    return g_variant_n_children(calls);
  }
  // Makes the mock emit ActionInvoked with the given id and the "default" action key, as a
  // notification daemon signals a click.
  void click(uint32_t serviceId) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(serviceId));
    g_variant_builder_add(&args, "v", g_variant_new_string("default"));
    std::string error;
    g_autoptr(GVariant) reply = service->callMock(
        kPath, "EmitSignal", g_variant_new("(sssav)", kService, "ActionInvoked", "us", &args), &error);
    ASSERT_NE(reply, nullptr) << error;
  }

  testing::TemporaryDirectory folder_;
  std::unique_ptr<DbusMock> service;
};

// Two presented notifications are shown in turn (each shown before the next
// event is delivered); clicks reach the script as responses, also after a
// reload and for a remote notification shown from its alert; a second click
// and a click on an unknown id deliver nothing.
TEST_F(DesktopRunTest, PresentedNotificationsAreShownAndClicksReachTheScript) {
  QUORIN_REQUIRE_BUS(TestBus::kSession);
  Result<std::unique_ptr<DbusMock>> started =
      DbusMock::start(TestBus::kSession, "notification_daemon", kService, R"({"capabilities": "body actions"})");
  ASSERT_TRUE(started) << started.error().localizedDescription;
  service = std::move(started).value();
  const std::string fifo = folder_ / "events.fifo";
  // A FIFO instead of a file lets the test feed events one at a time while the app runs.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::ChildProcess app(arguments(fifo), folder_ / "stdout.txt", folder_ / "stderr.txt");
  int events = -1;
  ASSERT_TRUE(eventually([&] {
    // Opening a FIFO for writing with O_NONBLOCK fails until a reader has it open, so this loop
    // waits for the app to open its end. It also stops if the app exits, and the next assertion
    // reports that case.
    events = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return events >= 0 || !app.running();
  }));
  ASSERT_GE(events, 0) << app.err();
  auto send = [&](const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(::write(events, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  auto responses = [&] { return countOf(app.out(), "response "); };

  send(R"({"type":"willPresent","notification":{"identifier":"local-1","content":{"title":"Tea <now>","body":"a & b","userInfo":{"k":"v"}}}})");
  send(R"({"type":"willPresent","notification":{"identifier":"local-2","content":{"title":"Second"}}})");
  // The clicks below use ids 1, 2 and 3 for the first, second and third Notify call.
  ASSERT_TRUE(eventually([&] { return notifyCount() == 2; })) << app.err();
  click(1);
  ASSERT_TRUE(eventually([&] { return responses() == 1; })) << app.err();

  // The reload restarts the script, so "started" must appear a second time before the next click.
  send(R"({"type":"reload"})");
  ASSERT_TRUE(eventually([&] { return countOf(app.out(), "started") == 2; })) << app.err();
  click(2);  // shown before the reload, answered by the new generation
  ASSERT_TRUE(eventually([&] { return responses() == 2; })) << app.err();
  // This notification has no title, so its body comes from aps.alert. The trace check below
  // expects title "" and body "From afar".
  send(R"({"type":"willPresent","notification":{"identifier":"push-1","remote":true,"content":{"userInfo":{"aps":{"alert":"From afar"},"k":"w"}}}})");
  ASSERT_TRUE(eventually([&] { return notifyCount() == 3; })) << app.err();
  click(3);
  // A repeated click on id 3 and a click on id 77, which no Notify returned, must add nothing.
  // Waiting for three responses cannot prove that, so the count is checked again after the app has
  // exited.
  click(3);
  click(77);
  ASSERT_TRUE(eventually([&] { return responses() == 3; })) << app.err();
  // Quitting and then closing the write end lets the app finish, so wait returns its exit status.
  send(R"({"type":"quit"})");
  ::close(events);
  EXPECT_EQ(app.wait(), 0) << app.err();

  EXPECT_EQ(responses(), 3u) << app.out();
  std::vector<value> payloads;
  std::istringstream lines(app.out());
  for (std::string line; std::getline(lines, line);) {
    // substr(9) drops the nine-character prefix "response ".
    if (line.rfind("response ", 0) == 0) payloads.push_back(boost::json::parse(line.substr(9)));
  }
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[0].at("identifier"), "local-1");
  EXPECT_EQ(payloads[0].at("userInfo").at("k"), "v");
  EXPECT_EQ(payloads[1].at("identifier"), "local-2");
  EXPECT_EQ(payloads[2].at("identifier"), "push-1");
  EXPECT_EQ(payloads[2].at("userInfo").at("k"), "w");

  // Title and body are traced as given, markup characters included. A missing body is traced as an
  // empty string.
  EXPECT_EQ(traced("notification.show"),
            (std::vector<object>{
                {{"op", "notification.show"}, {"identifier", "local-1"}, {"title", "Tea <now>"}, {"body", "a & b"}},
                {{"op", "notification.show"}, {"identifier", "local-2"}, {"title", "Second"}, {"body", ""}},
                {{"op", "notification.show"}, {"identifier", "push-1"}, {"title", ""}, {"body", "From afar"}}}));
  EXPECT_EQ(traced("notification.activated").size(), 3u);
  EXPECT_EQ(traced("responseCompletion").size(), 3u);
  // Each show is in the trace before the next event is delivered.
  std::vector<std::string> ops;
  for (const object& record : trace()) {
    std::string op(record.at("op").as_string());
    // Keeping only these two ops shows that each answer is followed by its show before the next
    // event's answer.
    if (op == "presentationOptions" || op == "notification.show") ops.push_back(op);
  }
  EXPECT_EQ(ops, (std::vector<std::string>{"presentationOptions", "notification.show", "presentationOptions",
                                           "notification.show", "presentationOptions", "notification.show"}));
}

// Without a session bus, or with neither service on the buses, the app runs
// as before: the answer is traced, nothing is shown, and one info line says
// so for each.
TEST_F(DesktopRunTest, NoBusesNoServices) {
  // A timer keeps the app running until the buses have answered.
  std::ofstream(bundle() + "/main.jsbundle") << "Host.registerComponent('Quorin', function () { setTimeout(function () {}, 500); });";
  // A regular file here, which the app reads to its end.
  const std::string eventsPath = folder_ / "events.jsonl";
  std::ofstream(eventsPath) << R"({"type":"willPresent","notification":{"identifier":"n1","content":{"title":"T"}}})"
                            << "\n"
                            << R"({"type":"willPresent","notification":{"identifier":"n2","content":{"title":"U"}}})"
                            << "\n";
  // Both bus addresses point at a path with no socket, so every bus connection fails.
  std::vector<std::string> command = {"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + std::string(folder_ / "none"),
                                      "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + std::string(folder_ / "none")};
  for (const std::string& argument : arguments(eventsPath)) command.push_back(argument);
  testing::ChildProcess app(command, folder_ / "stdout.txt", folder_ / "stderr.txt");
  // No quit event is sent, so the app must end by itself with status 0.
  EXPECT_EQ(app.wait(), 0) << app.err();
  EXPECT_EQ(traced("presentationOptions").size(), 2u);
  EXPECT_TRUE(traced("notification.show").empty());
  const std::string err = app.err();
  // Two notifications are presented, yet each line must appear exactly once, not once per
  // notification.
  EXPECT_EQ(countOf(err, "notifications are not shown"), 1u) << err;
  EXPECT_EQ(countOf(err, "memory warnings are not heard"), 1u) << err;
}

}  // namespace
}  // namespace quorin
