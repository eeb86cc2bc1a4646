// End-to-end tests of the bridge: tiny bundles run on the real engine and
// talk to test modules defined here.
#include "platform/script/script_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <boost/json.hpp>

#include "platform/log.h"
#include "platform/run_loop.h"
#include "platform/script/script_test_support.h"

namespace quorin {
namespace {

using script::testing::BridgeTestEnvironment;
using script::testing::FixedBundleLocation;
namespace json = boost::json;

// ---- test modules ------------------------------------------------------------

TaskQueue& moduleQueue() {
  static std::unique_ptr<TaskQueue> queue = NewSerialQueue("test-modules");
  return *queue;
}

// What the script reports, and what the test snapshots at each report.
struct Probe {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<json::value> reports;                      // guarded by mutex
  std::vector<json::value> snapshots;                    // guarded by mutex
  std::function<json::value()> snapshot;                 // set before the bridge starts

  void reset() {
    std::lock_guard lock(mutex);
    reports.clear();
    snapshots.clear();
    snapshot = nullptr;
  }
  // Waits until `count` reports have arrived; returns them.
  std::vector<json::value> waitFor(size_t count) {
    std::unique_lock lock(mutex);
    bool arrived = changed.wait_for(lock, std::chrono::seconds(10), [&] { return reports.size() >= count; });
    EXPECT_TRUE(arrived) << "the script sent " << reports.size() << " of " << count << " reports";
    return reports;
  }
};
Probe gProbe;

// Module "Probe": report(value, callback) records `value` (and a snapshot made
// before the reply, so it shows the state before the script goes on).
class ProbeModule final : public ScriptModule {
 public:
  std::string_view name() const override { return "Probe"; }
  std::vector<MethodSpec> methods() const override { return {{"report", MethodKind::Callback}}; }
  TaskQueue& methodQueue() override { return moduleQueue(); }
  void invoke(std::string_view, json::array arguments, Responder responder) override {
    {
      std::lock_guard lock(gProbe.mutex);
      gProbe.snapshots.push_back(gProbe.snapshot ? gProbe.snapshot() : json::value());
      gProbe.reports.push_back(arguments.empty() ? json::value() : arguments[0]);
    }
    gProbe.changed.notify_all();
    responder.reply({});
  }
};

// Counters the tests read. Atomic: touched on the JavaScript thread and the
// module queue.
struct EchoCounters {
  std::atomic<int> created{0};
  std::atomic<int> constantsGathered{0};
  std::atomic<int> invalidated{0};
  std::atomic<int> destroyed{0};
  std::mutex mutex;
  std::vector<json::array> received;  // guarded by mutex
  std::optional<Responder> held;      // guarded by mutex: the "hold" call's responder
  void reset() {
    created = constantsGathered = invalidated = destroyed = 0;
    std::lock_guard lock(mutex);
    received.clear();
    held.reset();
  }
};
EchoCounters gEcho;

// Module "Echo": answers with what it was given, in each way an operation can.
class EchoModule final : public ScriptModule {
 public:
  EchoModule() { ++gEcho.created; }
  ~EchoModule() override { ++gEcho.destroyed; }
  std::string_view name() const override { return "Echo"; }
  std::vector<MethodSpec> methods() const override {
    return {{"echo", MethodKind::Callback},     {"twice", MethodKind::Callback},
            {"silent", MethodKind::Callback},   {"hold", MethodKind::Callback},
            {"resolve", MethodKind::Promise},   {"reject", MethodKind::Promise}};
  }
  json::object constants() override {
    ++gEcho.constantsGathered;
    return {{"answer", 42}, {"label", "echo"}};
  }
  TaskQueue& methodQueue() override { return moduleQueue(); }
  void invoke(std::string_view method, json::array arguments, Responder responder) override {
    {
      std::lock_guard lock(gEcho.mutex);
      gEcho.received.push_back(arguments);
    }
    if (method == "echo") {
      responder.reply(std::move(arguments));
    } else if (method == "twice") {
      responder.reply({"first"});
      responder.reply({"second"});
    } else if (method == "silent") {
      // No answer: the responder answers with an error as it goes.
    } else if (method == "hold") {
      std::lock_guard lock(gEcho.mutex);
      gEcho.held.emplace(std::move(responder));
    } else if (method == "resolve") {
      responder.resolve(arguments.empty() ? json::value() : arguments[0]);
    } else if (method == "reject") {
      responder.reject("E_TEST", "refused on purpose");
    }
  }
  void invalidate() override { ++gEcho.invalidated; }
};

// Module "Publisher": publish(eventName, payload, callback) sends the event
// (dropped unless the script listens) and answers whether it was listened to.
class PublisherModule final : public ScriptModule {
 public:
  std::string_view name() const override { return "Publisher"; }
  std::vector<MethodSpec> methods() const override { return {{"publish", MethodKind::Callback}}; }
  TaskQueue& methodQueue() override { return moduleQueue(); }
  void invoke(std::string_view, json::array arguments, Responder responder) override {
    bool observed = isObserved();
    if (arguments.size() == 2 && arguments[0].is_string()) {
      sendEvent(arguments[0].get_string(), arguments[1]);
    }
    responder.reply({observed});
  }
};

std::unique_ptr<ScriptModule> makeProbe(const ModuleContext&) { return std::make_unique<ProbeModule>(); }
std::unique_ptr<ScriptModule> makeEcho(const ModuleContext&) { return std::make_unique<EchoModule>(); }
std::unique_ptr<ScriptModule> makePublisher(const ModuleContext&) { return std::make_unique<PublisherModule>(); }

// A bundle's common start: `report(value)` sends a value to the test.
constexpr const char* kReport = "const report = (v) => Host.modules.Probe.report(v, () => {});\n";

class ScriptBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gProbe.reset();
    gEcho.reset();
  }
  void TearDown() override {
    bridge_.reset();
    MainRunLoop::shared().runUntilIdleForTesting();
  }

  // Starts a bridge on a bundle made of kReport and `source`.
  ScriptBridge& start(const std::string& source, json::value launchOptions = nullptr) {
    location_.setLocation(environment_.writeBundle(std::string(kReport) + source));
    return startAt(std::move(launchOptions));
  }
  ScriptBridge& startAt(json::value launchOptions = nullptr) {
    ScriptBridge::Config config;
    config.delegate = &location_;
    config.launchOptions = std::move(launchOptions);
    config.modules = {&makeProbe, &makeEcho, &makePublisher};
    config.environment = &environment_.environment();
    config.observer.rootComponentStarted = [this] { ++componentsStarted_; };
    config.observer.fatalError = [this](const std::string& message) { fatal_.push_back(message); };
    config.observer.bundleLocationAnswered = [this](const std::optional<std::string>& url) {
      answers_.push_back(url);
    };
    bridge_ = std::make_unique<ScriptBridge>(std::move(config));
    return *bridge_;
  }

  // The one report a bundle sends, as JSON text.
  std::string onlyReport() {
    auto reports = gProbe.waitFor(1);
    return reports.empty() ? std::string("(none)") : json::serialize(reports.back());
  }

  BridgeTestEnvironment environment_;
  FixedBundleLocation location_{std::nullopt};
  std::unique_ptr<ScriptBridge> bridge_;
  int componentsStarted_ = 0;
  std::vector<std::string> fatal_;
  std::vector<std::optional<std::string>> answers_;
};

// ---- tests -----------------------------------------------------------------------

// The bundle runs, a module call reaches its queue and the callback gets the reply.
TEST_F(ScriptBridgeTest, RunsBundleAndCallsModule) {
  start("Host.modules.Echo.echo('hi', 2, (a, b) => report([a, b]));");
  EXPECT_EQ(onlyReport(), R"(["hi",2])");
  EXPECT_EQ(location_.asks, 1);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_TRUE(answers_[0].has_value());
}

}  // namespace
}  // namespace quorin
