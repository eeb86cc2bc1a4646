#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/run_loop.h"
#include "base/task_queue.h"
#include "platform/system/desktop_notifier.h"
#include "testing/bus_name_owner.h"
#include "testing/dbus_mock.h"
#include "testing/log_capture.h"
#include "testing/main_loop.h"
#include "testing/system_test_support.h"

namespace quorin {
namespace {

using testing::DbusMock;
using testing::TestBus;

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kAppName[] = "Notes & Co";

// One Notify call as the mock service recorded it.
struct NotifyCall {
  std::string appName;
  uint32_t replacesId = 0;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::string desktopEntryHint;
  int32_t expireTimeout = 0;
};

UNNotification notification(const std::string& identifier, const char* title, const char* body) {
  UNNotification n;
  n.requestIdentifier = identifier;
  if (title != nullptr) n.content.title = title;
  if (body != nullptr) n.content.body = body;
  return n;
}

bool waitFor(const std::function<bool()>& done) {
  return testing::runMainLoopUntil(done, std::chrono::seconds(10));
}

// Each test has its own notifier and, when it wants one, its own mock
// notification service; the service's name is free again when the test ends.
class DbusDesktopNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override { QUORIN_REQUIRE_BUS(TestBus::kSession); }

  void TearDown() override {
    notifier.reset();
    testing::runMainLoopUntilIdle();
    if (service != nullptr) {
      service.reset();
      EXPECT_TRUE(testing::waitUntilBusNameIsFree(TestBus::kSession, kService));
    }
  }

  void startService(const char* capabilities) {
    Result<std::unique_ptr<DbusMock>> started = DbusMock::start(
        TestBus::kSession, "notification_daemon", kService, std::string(R"({"capabilities": ")") + capabilities + "\"}");
    ASSERT_TRUE(started) << started.error().localizedDescription;
    service = std::move(started).value();
  }

  // The Notify calls the service has received so far from this test's
  // notifier. Other tests' hosts share the test bus and may show
  // notifications of their own apps while this service owns the name.
  std::vector<NotifyCall> notifyCalls() {
    std::string error;
    g_autoptr(GVariant) reply = service->callMock(kPath, "GetMethodCalls", g_variant_new("(s)", "Notify"), &error);
    if (reply == nullptr) {
      ADD_FAILURE() << error;
      return {};
    }
    std::vector<NotifyCall> calls;
    g_autoptr(GVariantIter) iter = nullptr;
    g_variant_get(reply, "(a(tav))", &iter);
    guint64 timestamp = 0;
    GVariantIter* nextArgs = nullptr;
    while (g_variant_iter_next(iter, "(tav)", &timestamp, &nextArgs)) {
      g_autoptr(GVariantIter) args = nextArgs;
      std::vector<GVariant*> values;
      for (;;) {
        g_autoptr(GVariant) boxed = g_variant_iter_next_value(args);
        if (boxed == nullptr) break;
        values.push_back(g_variant_get_variant(boxed));
      }
      if (values.size() != 8) {
        ADD_FAILURE() << "Notify with " << values.size() << " arguments";
      } else {
        NotifyCall call;
        call.appName = g_variant_get_string(values[0], nullptr);
        call.replacesId = g_variant_get_uint32(values[1]);
        call.icon = g_variant_get_string(values[2], nullptr);
        call.summary = g_variant_get_string(values[3], nullptr);
        call.body = g_variant_get_string(values[4], nullptr);
        g_autofree const gchar** actions = g_variant_get_strv(values[5], nullptr);
        for (const gchar** a = actions; *a != nullptr; ++a) call.actions.push_back(*a);
        const gchar* entry = nullptr;
        if (g_variant_lookup(values[6], "desktop-entry", "&s", &entry)) call.desktopEntryHint = entry;
        call.expireTimeout = g_variant_get_int32(values[7]);
        if (call.appName == kAppName) calls.push_back(call);
      }
      for (GVariant* v : values) g_variant_unref(v);
    }
    return calls;
  }

  // The service emits `signal` ("ActionInvoked" with an action key, or
  // "NotificationClosed" with a reason).
  void emit(const char* signal, uint32_t id, const char* actionKey) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(id));
    g_variant_builder_add(&args, "v", actionKey != nullptr ? g_variant_new_string(actionKey) : g_variant_new_uint32(2));
    std::string error;
    g_autoptr(GVariant) reply = service->callMock(
        kPath, "EmitSignal", g_variant_new("(sssav)", kService, signal, actionKey != nullptr ? "us" : "uu", &args),
        &error);
    ASSERT_NE(reply, nullptr) << error;
  }

  // Shows `n` and waits until the service has answered; until then the show
  // is work for the idle rule.
  void showAndWait(const UNNotification& n) {
    size_t before = trace.records().size();
    notifier->show(n);
    EXPECT_FALSE(ActivityTracker::shared().idle()) << n.requestIdentifier;
    ASSERT_TRUE(waitFor([&] { return trace.records().size() > before; })) << "not shown: " << n.requestIdentifier;
  }

  // Lets every signal the service has emitted so far reach the notifier: the
  // bus keeps one sender's messages in order, so the answer to a call on the
  // notifier's own connection comes after them, and their dispatch is queued
  // on the main context by then.
  void settle() {
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus, kService, kPath, "org.freedesktop.DBus.Peer", "Ping",
                                                            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                            nullptr);
    (void)reply;  // kept for its release at the end of the scope
    while (g_main_context_iteration(MainRunLoop::shared().context(), FALSE)) {
    }
  }

  testing::TraceCapture trace;
  std::unique_ptr<DbusMock> service;
  std::unique_ptr<DesktopNotifier> notifier = newDbusDesktopNotifier(kAppName, "com.quorin.notes");
  std::vector<std::string> activated;
  std::vector<std::string> closed;

  void recordHandlers() {
    DesktopNotifier::Handlers handlers;
    handlers.activated = [this](const UNNotification& n) { activated.push_back(n.requestIdentifier); };
    handlers.closed = [this](const std::string& id) { closed.push_back(id); };
    notifier->setHandlers(std::move(handlers));
  }
};

// A shown notification is one Notify call with the members of the desktop's
// contract, traced once the service has answered; until then it counts as
// work for the idle rule.
TEST_F(DbusDesktopNotifierTest, ShowsThroughNotify) {
  startService("body actions");
  EXPECT_TRUE(ActivityTracker::shared().idle());
  notifier->show(notification("n1", "Lunch", "At <noon> & later"));
  EXPECT_FALSE(ActivityTracker::shared().idle()) << "the show is work until the service answers";
  ASSERT_TRUE(waitFor([&] { return !trace.records().empty(); }));
  EXPECT_TRUE(ActivityTracker::shared().idle());
  EXPECT_EQ(trace.records(), (std::vector<boost::json::object>{{{"op", "notification.show"},
                                                                 {"identifier", "n1"},
                                                                 {"title", "Lunch"},
                                                                 {"body", "At <noon> & later"}}}));
  std::vector<NotifyCall> calls = notifyCalls();
  ASSERT_EQ(calls.size(), 1u);
  // (The app name is checked by notifyCalls: a call under another is not counted.)
  EXPECT_EQ(calls[0].replacesId, 0u);
  EXPECT_EQ(calls[0].icon, "");
  EXPECT_EQ(calls[0].summary, "Lunch");
  EXPECT_EQ(calls[0].body, "At <noon> & later") << "a service without body-markup reads plain text";
  EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", ""}));
  EXPECT_EQ(calls[0].desktopEntryHint, "com.quorin.notes");
  EXPECT_EQ(calls[0].expireTimeout, -1);
}

// What the service can do shapes the call: markup characters are escaped
// only for a service that reads markup, the default action is offered only
// to one that has actions. Text that is not UTF-8 is made so.
TEST_F(DbusDesktopNotifierTest, CapabilitiesShapeTheCall) {
  startService("body body-markup");
  showAndWait(notification("n1", "<b>", "1 < 2 & 3 > 2"));
  std::vector<NotifyCall> calls = notifyCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "<b>") << "the summary is never markup";
  EXPECT_EQ(calls[0].body, "1 &lt; 2 &amp; 3 &gt; 2");
  EXPECT_TRUE(calls[0].actions.empty());
  EXPECT_EQ(trace.records().back().at("body"), "1 < 2 & 3 > 2") << "the trace holds the text as written";

  // Bytes that are not UTF-8 cannot travel on the bus: they are replaced.
  showAndWait(notification("n2", "bad \xff byte", "ok"));
  calls = notifyCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].summary, "bad \uFFFD byte");
}

// A click on the default action reaches the handler once with the
// notification as shown; an unknown id, another action and a second click do
// nothing; a closed notification is forgotten.
TEST_F(DbusDesktopNotifierTest, ClicksAndCloses) {
  startService("body actions");
  UNNotification first = notification("n1", "One", "first");
  first.content.userInfo = {{"k", "v"}};
  UNNotification got;
  DesktopNotifier::Handlers handlers;
  handlers.activated = [&](const UNNotification& n) {
    activated.push_back(n.requestIdentifier);
    got = n;
  };
  handlers.closed = [this](const std::string& id) { closed.push_back(id); };
  notifier->setHandlers(std::move(handlers));
  showAndWait(first);   // the service's id 1
  showAndWait(notification("n2", "Two", nullptr));  // id 2

  emit("ActionInvoked", 99, "default");   // not ours
  emit("ActionInvoked", 1, "reply");      // an action never offered
  emit("ActionInvoked", 2, "default");
  ASSERT_TRUE(waitFor([&] { return activated.size() == 1; }));
  EXPECT_EQ(activated, std::vector<std::string>{"n2"});
  emit("ActionInvoked", 2, "default");    // a second click
  emit("NotificationClosed", 1, nullptr);
  ASSERT_TRUE(waitFor([&] { return closed.size() == 1; }));
  EXPECT_EQ(closed, std::vector<std::string>{"n1"});
  emit("ActionInvoked", 1, "default");    // after it was closed
  settle();
  EXPECT_EQ(activated, std::vector<std::string>{"n2"});
  EXPECT_EQ(got.content.title, "Two");
  EXPECT_EQ(trace.ops(), (std::vector<std::string>{"notification.show", "notification.show",
                                                    "notification.activated"}));

  // The first one, shown again, is clicked with its payload intact.
  showAndWait(first);  // id 3
  emit("ActionInvoked", 3, "default");
  ASSERT_TRUE(waitFor([&] { return activated.size() == 2; }));
  EXPECT_EQ(got.requestIdentifier, "n1");
  EXPECT_EQ(got.content.userInfo, (boost::json::object{{"k", "v"}}));
}

// A click that arrives while the app is stopping is not delivered.
TEST_F(DbusDesktopNotifierTest, NothingWhileStopping) {
  startService("body actions");
  recordHandlers();
  showAndWait(notification("n1", "One", nullptr));
  MainRunLoop::shared().stop();
  emit("ActionInvoked", 1, "default");
  settle();
  MainRunLoop::shared().run();  // the stop ends (at once)
  EXPECT_TRUE(activated.empty());
  EXPECT_EQ(trace.ops(), std::vector<std::string>{"notification.show"});
}

// A remote notification without title and body shows its payload's alert;
// one with nothing to show is not sent.
TEST_F(DbusDesktopNotifierTest, RemoteAlertAndEmptyNotifications) {
  startService("body actions");
  UNNotification text = notification("r1", nullptr, nullptr);
  text.remote = true;
  text.content.userInfo = {{"aps", boost::json::object{{"alert", "Hello"}}}};
  UNNotification object = notification("r2", nullptr, nullptr);
  object.remote = true;
  object.content.userInfo = {{"aps", boost::json::object{{"alert", boost::json::object{{"title", "T"}, {"body", "B"}}}}}};
  UNNotification empty = notification("e1", nullptr, nullptr);
  empty.content.userInfo = {{"aps", boost::json::object{{"alert", "local ones do not read it"}}}};
  notifier->show(empty);
  EXPECT_TRUE(ActivityTracker::shared().idle()) << "nothing to show is no work";
  showAndWait(text);
  showAndWait(object);
  std::vector<NotifyCall> calls = notifyCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].summary, "");
  EXPECT_EQ(calls[0].body, "Hello");
  EXPECT_EQ(calls[1].summary, "T");
  EXPECT_EQ(calls[1].body, "B");
}

// Without the service nothing is shown, one info line says so, and the shows
// stop counting as work.
TEST_F(DbusDesktopNotifierTest, NoServiceLogsOnce) {
  ASSERT_TRUE(testing::waitUntilBusNameIsFree(TestBus::kSession, kService)) << "a notification service runs on the test bus";
  std::vector<std::string> infos;
  testing::ScopedLogCapture capture([&](LogLevel level, bool, std::string_view message) {
    if (level == LogLevel::Info) infos.emplace_back(message);
  });
  notifier->show(notification("n1", "One", nullptr));
  notifier->show(notification("n2", "Two", nullptr));
  ASSERT_TRUE(waitFor([] { return ActivityTracker::shared().idle(); }));
  notifier->show(notification("n3", "Three", nullptr));
  EXPECT_TRUE(ActivityTracker::shared().idle());
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_NE(infos[0].find("org.freedesktop.Notifications"), std::string::npos) << infos[0];
  EXPECT_TRUE(trace.records().empty());
}

}  // namespace
}  // namespace quorin
