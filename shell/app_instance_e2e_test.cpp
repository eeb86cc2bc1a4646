// Runs the built `quorin` twice on one container and talks to the running app
// with `quorin send`, `open` and `push`, on the test session's bus, as a user
// would: what each process prints, its exit status, what the app saw.
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_bus_name.h"
#include "testing/child_process.h"
#include "testing/dbus_mock.h"
#include "testing/file_contents.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

using testing::ChildProcess;
using testing::quorinExecutablePath;
using testing::slurp;
using testing::waitUntil;

constexpr const char* kSetpriv = "/usr/bin/setpriv";

// The test app: prints what reaches it; a URL with "stall" in it keeps the
// script busy for a while; a push with "finish": false is never finished.
constexpr const char* kScript = R"(
Host.registerComponent('Quorin', function () {
  console.log('started');
  Host.addListener('Linking', 'url', function (e) {
    console.log('url ' + JSON.stringify(e.url));
    if (e.url.indexOf('stall') >= 0) { var end = Date.now() + 1500; while (Date.now() < end) {} }
  });
  Host.addListener('PushNotifications', 'remoteNotificationReceived', function (n) {
    console.log('push ' + JSON.stringify(n.k));
    if (n.finish !== false) Host.modules.PushNotifications.finishRemoteNotification(n.notificationId, 'newData');
  });
  Host.addListener('PushNotifications', 'localNotificationReceived', function () { console.log('response'); });
  Host.modules.Linking.getInitialURL().then(function (url) { console.log('launch URL ' + JSON.stringify(url)); });
});
)";

class AppInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIN_REQUIRE_BUS(testing::TestBus::kSession);
    std::filesystem::create_directory(bundle());
    std::ofstream(bundle() + "/Info.json") << R"({"bundleIdentifier":"com.quorin.instance"})";
    std::ofstream(bundle() + "/main.jsbundle") << kScript;
  }

  std::string path(const std::string& name) const { return folder_.path() + "/" + name; }
  std::string bundle() const { return path("Test.app"); }
  std::string container(int number = 1) const { return path("container" + std::to_string(number)); }

  // `quorin` on the test app and `container` with `extra` arguments; its
  // output goes to <name>.out, <name>.err.
  std::unique_ptr<ChildProcess> run(const std::string& name, std::vector<std::string> extra,
                                    const std::string& containerPath, const std::string& input = "/dev/null") {
    std::vector<std::string> arguments = {quorinExecutablePath()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), {"--main-bundle", bundle(), "--container", containerPath});
    return std::make_unique<ChildProcess>(arguments, path(name + ".out"), path(name + ".err"), input);
  }
  // The app on `container`, once its root component has started.
  std::unique_ptr<ChildProcess> startApp(const std::string& name, int containerNumber = 1,
                                         std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--vendor-id", "none", "--trace", path(name + ".trace")});
    std::unique_ptr<ChildProcess> app = run(name, extra, container(containerNumber));
    EXPECT_TRUE(waitUntil([&] { return app->out().find("started\n") != std::string::npos || !app->running(); }))
        << app->err();
    EXPECT_TRUE(app->running()) << app->err();
    return app;
  }
  // A tool (send, open, push) run to its end: exit status, stdout, stderr.
  struct Outcome {
    int status;
    std::string out, err;
  };
  Outcome tool(std::vector<std::string> arguments, int containerNumber = 1, const std::string& input = "/dev/null") {
    std::unique_ptr<ChildProcess> child = run("tool", arguments, container(containerNumber), input);
    int status = child->wait();
    return {status, child->out(), child->err()};
  }
  std::string writeFile(const std::string& name, const std::string& text) {
    std::ofstream(path(name)) << text;
    return path(name);
  }
  // On a bus that lets every user connect (a session bus admits only its own
  // user, so on it another user never gets as far as the app), run by
  // `busUser` (root's own when absent), the app is run by this test's user
  // (root) and `quorin open` by each user of `senders`: each gets the answer
  // or the refusal `admitted` says, and only the admitted ones' URLs reach the
  // script. Needs root, to run the bus and the senders as other users.
  struct Sender {
    uid_t user;
    bool admitted;
  };
  void openAsUsers(std::optional<uid_t> busUser, const std::vector<Sender>& senders);

  testing::TemporaryDirectory folder_;
};

// A second launch with a URL hands it to the running app and prints the
// answer; without a launch option it says the app runs; with another launch
// option it is refused. Either way the first app runs on, alone.
TEST_F(AppInstanceTest, SecondLaunchHandsOverAndExits) {
  std::unique_ptr<ChildProcess> app = startApp("app");
  // Spaces, % escapes and non-ASCII text arrive byte for byte.
  const std::string url = "quorin://note/a b%20c/%E2%82%AC/€?q=ü&x=%";
  std::unique_ptr<ChildProcess> second = run("second", {"--launch-url", url}, container());
  EXPECT_EQ(second->wait(), 0) << second->err();
  EXPECT_EQ(second->out(), "{\"handled\":true}\n");
  EXPECT_TRUE(waitUntil([&] { return app->out().find("url \"" + url + "\"\n") != std::string::npos; }))
      << app->out();

  std::unique_ptr<ChildProcess> plain = run("plain", {}, container());
  EXPECT_EQ(plain->wait(), 0);
  EXPECT_NE(plain->err().find("quorin: already running (com.quorin.instance.c"), std::string::npos) << plain->err();

  const std::string payload = writeFile("payload.json", R"({"aps":{}})");
  std::unique_ptr<ChildProcess> refused = run("refused", {"--launch-notification", payload}, container());
  EXPECT_EQ(refused->wait(), 2);
  EXPECT_NE(refused->err().find("quorin send"), std::string::npos) << refused->err();
  EXPECT_TRUE(app->running());
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(), 0) << app->err();
}

// `send` delivers each event type and prints its answer, one line each, in
// order; after a reload the next event reaches the new generation; a quit is
// answered before the app stops.
TEST_F(AppInstanceTest, SendAnswersEveryEventType) {
  std::unique_ptr<ChildProcess> app = startApp("app");
  const std::string notification = R"({"identifier":"n1","content":{"title":"T"}})";
  const std::string events = writeFile("events.jsonl",
      "{\"type\":\"registered\",\"deviceToken\":\"0a0b\"}\n"
      "{\"type\":\"registrationFailed\",\"error\":{\"domain\":\"d\",\"code\":3,\"message\":\"m\"}}\n"
      "\n"
      "{\"type\":\"remoteNotification\",\"payload\":{\"k\":1}}\n"
      "{\"type\":\"notificationResponse\",\"notification\":" + notification + "}\n"
      "{\"type\":\"willPresent\",\"notification\":" + notification + "}\n"
      "{\"type\":\"openURL\",\"url\":\"quorin://one\"}\n"
      "{\"type\":\"memoryWarning\"}\n"
      "{\"type\":\"reload\"}\n"
      "{\"type\":\"openURL\",\"url\":\"quorin://after-reload\"}\n"
      "{\"type\":\"quit\"}\n");
  Outcome sent = tool({"send", events});
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.out,
            "{\"delivered\":true}\n{\"delivered\":true}\n{\"fetchResult\":\"newData\"}\n{\"completed\":true}\n"
            "{\"presentationOptions\":7}\n{\"handled\":true}\n{\"delivered\":true}\n{\"delivered\":true}\n"
            "{\"handled\":true}\n{\"delivered\":true}\n");
  EXPECT_EQ(app->wait(), 0) << app->err();
  const std::string out = app->out();
  EXPECT_NE(out.find("push 1\nresponse\n"), std::string::npos) << out;
  // The URL sent after the reload reached the second generation.
  size_t secondStart = out.find("started\n", out.find("started\n") + 1);
  ASSERT_NE(secondStart, std::string::npos) << out;
  EXPECT_GT(out.find("url \"quorin://after-reload\""), secondStart) << out;
}

// Bad input exits 2 and sends nothing; no app on the container exits 3
// naming the bundle identifier and the container; an answer that never comes
// exits 1 at the timeout.
TEST_F(AppInstanceTest, ExitStatuses) {
  std::unique_ptr<ChildProcess> app = startApp("app");
  const std::string badSecond = writeFile("bad.jsonl",
      "{\"type\":\"openURL\",\"url\":\"quorin://never\"}\n{\"type\":\"openURL\"}\n");
  const std::string unknown = writeFile("unknown.jsonl", "{\"type\":\"memoryWarning\"}\n\n{\"type\":\"nap\"}\n");
  const std::string noAps = writeFile("noaps.json", R"({"alert":"hi"})");
  const std::string prefix = R"({"aps":{},"p":")";
  const std::string tooBig = writeFile("big.json", prefix + std::string(4097 - prefix.size() - 2, 'x') + "\"}\n");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  } cases[] = {
      {{"send", badSecond}, 2, "bad.jsonl:2: openURL: url is missing"},
      {{"send", unknown}, 2, "unknown.jsonl:3: unknown type \"nap\""},
      {{"send", path("missing.jsonl")}, 2, "missing.jsonl"},
      {{"push", noAps}, 2, "no aps member"},
      {{"push", tooBig}, 2, "4097 bytes"},
      {{"open", ""}, 2, "URL"},
      {{"open", "quorin://x", "--timeout", "0"}, 2, "--timeout"},
      {{"push", writeFile("unfinished.json", R"({"aps":{},"finish":false})"), "--timeout", "0.5"}, 1,
       "no answer within 0.5 s"},
  };
  for (const Case& c : cases) {
    Outcome outcome = tool(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.arguments[0] << " " << c.arguments[1] << ": " << outcome.err;
    EXPECT_EQ(outcome.out, "") << c.arguments[1];
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  }
  // Nothing of the refused files was delivered.
  EXPECT_EQ(app->out().find("quorin://never"), std::string::npos);

  std::filesystem::create_directory(container(2));
  const std::string one = writeFile("one.jsonl", "{\"type\":\"memoryWarning\"}\n");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"open", "quorin://x"}, std::vector<std::string>{"send", one}}) {
    Outcome outcome = tool(arguments, 2);
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    EXPECT_NE(outcome.err.find("no app runs for com.quorin.instance on the container " +
                               std::filesystem::canonical(container(2)).string()),
              std::string::npos)
        << outcome.err;
  }
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(), 0) << app->err();
}

// `push` with an alert presents, then delivers: one answer line with both
// members; without an alert the delivery's answer alone. Standard input
// serves as the file.
TEST_F(AppInstanceTest, PushPresentsThenDelivers) {
  std::unique_ptr<ChildProcess> app = startApp("app");
  const std::string alert = writeFile("alert.json", R"(  {"aps":{"alert":{"title":"Hi","body":"there"}},"k":"a"}  )");
  Outcome presented = tool({"push", "-"}, 1, alert);
  EXPECT_EQ(presented.status, 0) << presented.err;
  EXPECT_EQ(presented.out, "{\"presentationOptions\":7,\"fetchResult\":\"newData\"}\n");
  Outcome silent = tool({"push", writeFile("silent.json", R"({"aps":{"content-available":1},"k":"s"})")});
  EXPECT_EQ(silent.status, 0) << silent.err;
  EXPECT_EQ(silent.out, "{\"fetchResult\":\"newData\"}\n");
  EXPECT_TRUE(waitUntil([&] { return app->out().find("push \"s\"\n") != std::string::npos; }));
  EXPECT_NE(app->out().find("push \"a\"\n"), std::string::npos);
  const std::string trace = slurp(path("app.trace"));
  EXPECT_NE(trace.find("\"op\":\"presentationOptions\",\"options\":7"), std::string::npos) << trace;
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(), 0);
}

// When the running app stops between a second launch's look-up and its
// hand-off, the second launch becomes the app, with its URL as the launch URL.
TEST_F(AppInstanceTest, SecondLaunchBecomesTheAppWhenTheFirstStops) {
  std::unique_ptr<ChildProcess> app = startApp("app");
  // The first app's script is kept busy, so the second launch's URL waits.
  std::unique_ptr<ChildProcess> stall = run("stall", {"open", "quorin://stall"}, container());
  EXPECT_EQ(stall->wait(), 0) << stall->err();
  std::unique_ptr<ChildProcess> second =
      run("second", {"--launch-url", "quorin://second", "--trace", path("second.trace")}, container());
  EXPECT_TRUE(waitUntil([&] {
    const std::string trace = slurp(path("app.trace"));
    return trace.find("control.event", trace.find("control.event") + 1) != std::string::npos;
  }));
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(), 0) << app->err();
  EXPECT_EQ(app->out().find("quorin://second"), std::string::npos) << app->out();
  EXPECT_TRUE(waitUntil([&] { return second->out().find("started\n") != std::string::npos || !second->running(); }))
      << second->err();
  ASSERT_TRUE(second->running()) << second->err();
  EXPECT_TRUE(waitUntil([&] { return second->out().find("launch URL \"quorin://second\"") != std::string::npos; }))
      << second->out();
  EXPECT_NE(slurp(path("second.trace")).find("\"UIApplicationLaunchOptionsURLKey\":\"quorin://second\""),
            std::string::npos);
  // The new app is reachable in its turn.
  Outcome opened = tool({"open", "quorin://third"});
  EXPECT_EQ(opened.status, 0) << opened.err;
  second->signal(SIGTERM);
  EXPECT_EQ(second->wait(), 0) << second->err();
}

// A sender killed while it waits for its answer leaves the app running and
// the next sender answered.
TEST_F(AppInstanceTest, KilledSenderLeavesTheAppWorking) {
  std::unique_ptr<ChildProcess> app = startApp("app");
  std::unique_ptr<ChildProcess> sender =
      run("sender", {"push", writeFile("unfinished.json", R"({"aps":{},"k":"u","finish":false})")}, container());
  EXPECT_TRUE(waitUntil([&] { return app->out().find("push \"u\"") != std::string::npos; }));
  sender->signal(SIGKILL);
  EXPECT_EQ(sender->wait(), 128 + SIGKILL);
  Outcome opened = tool({"open", "quorin://next"});
  EXPECT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(opened.out, "{\"handled\":true}\n");
  EXPECT_TRUE(app->running());
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(), 0);
}

// The replies to calls of the control made straight on the bus.
struct BusReplies {
  int pending = 0;
  int answered = 0;
  std::vector<std::string> errors;  // the D-Bus error names
};

void deliverAsync(GDBusConnection* connection, const std::string& name, const std::string& line,
                  BusReplies& replies) {
  ++replies.pending;
  g_dbus_connection_call(
      connection, name.c_str(), "/org/quorin/Quorin/Control", "org.quorin.Quorin.Control1", "Deliver",
      g_variant_new("(s)", line.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 20000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& into = *static_cast<BusReplies*>(data);
        --into.pending;
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) {
          ++into.answered;
          return;
        }
        g_autofree gchar* remote = g_dbus_error_get_remote_error(error);
        into.errors.push_back(remote != nullptr ? remote : error->message);
      },
      &replies);
}

// Calls that come while the app stops are answered at once: delivered, "not
// delivered", or (once the control is gone) no such object or name; none is
// left without an answer. The stop is made slow by a script kept busy, so
// calls come during the teardown too. A sender is told which: 0 with the
// answer, or 1 (not delivered) or 3 (no app), and an event it was told was
// not delivered did not reach the script.
TEST_F(AppInstanceTest, CallsDuringTheStopAreAnswered) {
  std::unique_ptr<ChildProcess> app = startApp("app");
  EXPECT_EQ(tool({"open", "quorin://stall"}).status, 0);

  // Many calls at once on the bus, in every stage of their handling as the
  // stop comes.
  g_autoptr(GDBusConnection) connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(connection, nullptr);
  const std::string name =
      appBusName("com.quorin.instance", std::filesystem::canonical(container()).string(), "/nonexistent").value();
  BusReplies replies;
  constexpr int kCalls = 200;
  for (int i = 0; i < kCalls; ++i) {
    if (i == kCalls / 2) app->signal(SIGTERM);
    deliverAsync(connection, name, "{\"type\":\"openURL\",\"url\":\"quorin://bus/" + std::to_string(i) + "\"}",
                 replies);
  }
  // Senders run as users run them, meanwhile.
  constexpr int kSenders = 12;
  std::vector<std::unique_ptr<ChildProcess>> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(run("sender" + std::to_string(i),
                          {"open", "quorin://during/" + std::to_string(i), "--timeout", "20"}, container()));
  }
  EXPECT_TRUE(waitUntil([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return replies.pending == 0;
  }, std::chrono::seconds(25)));
  g_clear_object(&connection);
  EXPECT_EQ(app->wait(), 0) << app->err();

  // The answers a caller may get: from the app, "not delivered" or (its
  // object withdrawn) no such object or method; from the bus, once the name
  // is released, no app. A call the bus routes after the release never
  // reached the app, and the bus answers it at once: without auto-start the
  // bus daemon says NameHasNoOwner, and ServiceUnknown where it would start
  // the owner and has none to start; the tool counts both as "no app runs".
  // How many calls come after the release depends on the machine's load.
  // Not accepted: NoReply (a call the app took and never answered) or a
  // timeout.
  std::map<std::string, int> errorCounts;
  for (const std::string& error : replies.errors) ++errorCounts[error];
  for (const auto& [error, count] : errorCounts) {
    EXPECT_TRUE(error == "org.quorin.Quorin.Error.NotDelivered" ||
                error == "org.freedesktop.DBus.Error.UnknownMethod" ||
                error == "org.freedesktop.DBus.Error.UnknownObject" ||
                error == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
                error == "org.freedesktop.DBus.Error.ServiceUnknown")
        << count << " calls: " << error;
  }
  EXPECT_EQ(replies.answered + static_cast<int>(replies.errors.size()), kCalls);

  const std::string seen = app->out();
  for (int i = 0; i < kSenders; ++i) {
    ChildProcess& sender = *senders[i];
    const int status = sender.wait();
    const std::string url = "\"quorin://during/" + std::to_string(i) + "\"";
    if (status == 0) {
      EXPECT_EQ(sender.out(), "{\"handled\":true}\n");
      EXPECT_NE(seen.find("url " + url), std::string::npos) << i;
      continue;
    }
    EXPECT_TRUE(status == 1 || status == 3) << i << ": " << status << " " << sender.err();
    if (status == 1) {
      EXPECT_NE(sender.err().find("the app stopped before the event was delivered"), std::string::npos)
          << i << ": " << sender.err();
    }
    EXPECT_EQ(seen.find("url " + url), std::string::npos) << i << " reached the script: " << sender.err();
  }
}

// Only the bus's own user, and the app's, reach the app: a sender run as
// another user (nobody) is refused, its event never reaches the script; the
// app's own user, whose bus it is, is answered.
TEST_F(AppInstanceTest, OnlyTheBusUserReachesTheApp) {
  openAsUsers(std::nullopt, {{65534, false}, {::getuid(), true}});
}

// A bus run by another user (nobody) than the app's (root): the bus's own
// user is answered, as is the app's; a third user (daemon, uid 1) is refused.
TEST_F(AppInstanceTest, TheBusUserOfAnotherUsersBusReachesTheApp) {
  openAsUsers(65534, {{65534, true}, {::getuid(), true}, {1, false}});
}

void AppInstanceTest::openAsUsers(std::optional<uid_t> busUser, const std::vector<Sender>& senders) {
  if (::geteuid() != 0 || !std::filesystem::exists(kSetpriv)) {
    GTEST_SKIP() << "running a bus or a sender as another user needs root and " << kSetpriv;
  }
  auto asUser = [](uid_t user, const std::vector<std::string>& command) {
    std::vector<std::string> prefixed = {kSetpriv, "--reuid=" + std::to_string(user),
                                         "--regid=" + std::to_string(user), "--clear-groups"};
    prefixed.insert(prefixed.end(), command.begin(), command.end());
    return prefixed;
  };
  // The other users read the app folder and find the container; the bus's
  // user makes its socket in a folder of its own.
  std::filesystem::permissions(folder_.path(), std::filesystem::perms::others_read |
                                                        std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  const std::string socketFolder = path("bus");
  std::filesystem::create_directory(socketFolder);
  if (busUser) {
    ASSERT_EQ(::chown(socketFolder.c_str(), *busUser, *busUser), 0);
  }
  const std::string config = writeFile("bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + socketFolder + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  std::filesystem::permissions(config, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  std::vector<std::string> daemon = {"/usr/bin/dbus-daemon", "--nofork", "--nosyslog", "--print-address=1",
                                     "--config-file=" + config};
  ChildProcess bus(busUser ? asUser(*busUser, daemon) : daemon, path("bus.out"), path("bus.err"));
  ASSERT_TRUE(waitUntil([&] { return bus.out().find('\n') != std::string::npos || !bus.running(); })) << bus.err();
  const std::string address = bus.out().substr(0, bus.out().find('\n'));
  ASSERT_FALSE(address.empty()) << bus.err();
  const testing::EnvironmentChanges onTheBus = {{"DBUS_SESSION_BUS_ADDRESS", address}};

  ChildProcess app({quorinExecutablePath(), "--main-bundle", bundle(), "--container", container(),
                    "--vendor-id", "none"},
                   path("app.out"), path("app.err"), "/dev/null", onTheBus);
  ASSERT_TRUE(waitUntil([&] { return app.out().find("started\n") != std::string::npos || !app.running(); }))
      << app.err();
  for (const Sender& sender : senders) {
    const std::string url = "quorin://user-" + std::to_string(sender.user);
    const std::vector<std::string> open = {quorinExecutablePath(), "open", url, "--main-bundle", bundle(),
                                           "--container", container()};
    testing::ChildRun run = testing::runChild(sender.user == ::getuid() ? open : asUser(sender.user, open),
                                              path("sender.out"), path("sender.err"), "/dev/null",
                                              onTheBus);
    if (sender.admitted) {
      EXPECT_EQ(run.status, 0) << url << ": " << run.err;
      EXPECT_EQ(run.out, "{\"handled\":true}\n") << url;
      EXPECT_TRUE(waitUntil([&] { return app.out().find("url \"" + url + "\"") != std::string::npos; })) << url;
    } else {
      EXPECT_EQ(run.status, 1) << url << ": " << run.err;
      EXPECT_EQ(run.out, "") << url;
      EXPECT_NE(run.err.find("the app refused the event: only the bus's own user (or the app's) may send it events"),
                std::string::npos)
          << run.err;
    }
  }
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0) << app.err();
  // The refused ones never reached the script.
  for (const Sender& sender : senders) {
    if (sender.admitted) continue;
    EXPECT_EQ(app.out().find("quorin://user-" + std::to_string(sender.user)), std::string::npos) << app.out();
  }
  bus.signal(SIGTERM);
  bus.wait();
}

// One bundle identifier on two containers: two apps side by side, each
// reached on its own container. Two launches on a fresh container at the same
// instant end with one app that has seen both URLs.
TEST_F(AppInstanceTest, OneAppPerContainer) {
  std::unique_ptr<ChildProcess> first = startApp("first", 1);
  std::unique_ptr<ChildProcess> second = startApp("second", 2);
  EXPECT_EQ(tool({"open", "quorin://to-two"}, 2).status, 0);
  EXPECT_TRUE(waitUntil([&] { return second->out().find("url \"quorin://to-two\"") != std::string::npos; }));
  EXPECT_EQ(first->out().find("quorin://to-two"), std::string::npos);
  first->signal(SIGTERM);
  second->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0);
  EXPECT_EQ(second->wait(), 0);

  std::unique_ptr<ChildProcess> a = run("a", {"--launch-url", "quorin://a"}, container(3));
  std::unique_ptr<ChildProcess> b = run("b", {"--launch-url", "quorin://b"}, container(3));
  EXPECT_TRUE(waitUntil([&] { return !a->running() || !b->running(); }));
  ChildProcess& ended = a->running() ? *b : *a;
  ChildProcess& runningApp = &ended == a.get() ? *b : *a;
  EXPECT_EQ(ended.wait(), 0) << ended.err();
  EXPECT_EQ(ended.out(), "{\"handled\":true}\n");
  EXPECT_TRUE(waitUntil([&] {
    const std::string out = runningApp.out();
    return out.find("quorin://a") != std::string::npos && out.find("quorin://b") != std::string::npos;
  })) << runningApp.out();
  runningApp.signal(SIGTERM);
  EXPECT_EQ(runningApp.wait(), 0);
}

}  // namespace
}  // namespace quorin
