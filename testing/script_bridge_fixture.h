#pragma once

// The fixture of the bridge's end-to-end tests: tiny bundles run on the real
// engine and talk to the test modules Probe, Echo and Publisher.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "base/log.h"
#include "base/mutex.h"
#include "base/run_loop.h"
#include "runtime/script_bridge.h"
#include "testing/log_capture.h"
#include "testing/main_loop.h"
#include "testing/script_test_support.h"

namespace quorin::script::testing {

namespace json = boost::json;

// Thrown by Probe::waitFor when the reports did not come.
class ReportsMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the script reports, and what the test snapshots at each report.
struct Probe {
  Mutex mutex;
  CondVar changed;
  std::vector<json::value> reports GUARDED_BY(mutex);
  std::vector<json::value> snapshots GUARDED_BY(mutex);
  std::function<json::value()> snapshot;                 // set before the bridge starts

  void reset() {
    MutexLock lock(mutex);
    reports.clear();
    snapshots.clear();
    snapshot = nullptr;
  }
  // Waits until `count` reports have arrived and returns them (at least
  // `count`, so the caller may index them). When they do not arrive by the
  // deadline it throws ReportsMissing, which ends the test as a failure with
  // its message. The deadline only guards against a script that never
  // reports, never a speed check (those are the benchmarks'): the suite runs
  // in parallel on loaded machines and under the sanitizers, where the
  // largest conversion case, 2 s alone, takes over 30 s.
  static constexpr std::chrono::milliseconds kDeadline = std::chrono::seconds(120);
  std::vector<json::value> waitFor(size_t count, std::chrono::milliseconds timeout = kDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(mutex);
    while (reports.size() < count && changed.waitUntil(mutex, deadline)) {
    }
    if (reports.size() < count) {
      throw ReportsMissing("the script sent " + std::to_string(reports.size()) + " of " + std::to_string(count) +
                           " reports within " + std::to_string(timeout.count()) + " ms");
    }
    return reports;
  }
};
extern Probe gProbe;

// Counters the tests read. Atomic: touched on the JavaScript thread and the
// module queue.
struct EchoCounters {
  std::atomic<int> created{0};
  std::atomic<int> constantsGathered{0};
  std::atomic<int> invalidated{0};
  std::atomic<int> destroyed{0};
  Mutex mutex;
  std::vector<json::array> received GUARDED_BY(mutex);
  std::optional<Responder> held GUARDED_BY(mutex);  // the "hold" call's responder
  void reset() {
    created = constantsGathered = invalidated = destroyed = 0;
    MutexLock lock(mutex);
    received.clear();
    held.reset();
  }
};
extern EchoCounters gEcho;

// The queue of the test modules.
TaskQueue& moduleQueue();

// The test modules' factories.
std::unique_ptr<ScriptModule> makeProbe(const ModuleContext&);
std::unique_ptr<ScriptModule> makeEcho(const ModuleContext&);
std::unique_ptr<ScriptModule> makePublisher(const ModuleContext&);

// Records what the log facility is given while it lives.
class LogRecorder {
 public:
  LogRecorder()
      : capture_([this](LogLevel level, bool, std::string_view message) {
          MutexLock lock(mutex_);
          lines_.emplace_back(level, std::string(message));
        }) {}
  std::vector<std::string> at(LogLevel level) const {
    MutexLock lock(mutex_);
    std::vector<std::string> found;
    for (const auto& [lineLevel, text] : lines_) {
      if (lineLevel == level) found.push_back(text);
    }
    return found;
  }

 private:
  mutable Mutex mutex_;
  std::vector<std::pair<LogLevel, std::string>> lines_ GUARDED_BY(mutex_);
  quorin::testing::ScopedLogCapture capture_;  // last: its sink uses the fields above
};

// A bundle's common start: `report(value)` sends a value to the test.
constexpr const char* kReport = "const report = (v) => Host.modules.Probe.report(v, () => {});\n";

// One case of ScriptBridgeTest::runCases: `expression` is awaited;
// `expected` is the JSON of its value, or "throws NAME" for the name of the
// error it throws.
struct ScriptCase {
  const char* expression;
  const char* expected;
};

class ScriptBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gProbe.reset();
    gEcho.reset();
  }
  void TearDown() override {
    bridge_.reset();
    quorin::testing::runMainLoopUntilIdle();
  }

  // Starts a bridge on a bundle made of kReport and `source`.
  ScriptBridge& start(const std::string& source, json::value launchOptions = nullptr) {
    location_.setLocation(environment().writeBundle(std::string(kReport) + source));
    return startAt(std::move(launchOptions));
  }
  ScriptBridge& startAt(json::value launchOptions = nullptr) {
    ScriptBridge::Config config;
    config.delegate = &location_;
    config.launchOptions = std::move(launchOptions);
    config.modules = {&makeProbe, &makeEcho, &makePublisher};
    config.modules.insert(config.modules.end(), extraModules_.begin(), extraModules_.end());
    config.environment = &environment().environment();
    config.frameClock = frameClock_;
    config.observer.rootComponentStarted = [this] { ++componentsStarted_; };
    config.observer.fatalError = [this](const std::string& message) { fatal_.push_back(message); };
    config.observer.bundleLocationAnswered = [this](const std::optional<std::string>& url) {
      answers_.push_back(url);
    };
    bridge_ = std::make_unique<ScriptBridge>(std::move(config));
    return *bridge_;
  }

  // Runs every case in one bundle after `prologue` and checks each outcome.
  void runCases(const std::vector<ScriptCase>& cases, const std::string& prologue = "");

  // The one report a bundle sends, as JSON text.
  std::string onlyReport(std::chrono::milliseconds timeout = Probe::kDeadline) {
    return json::serialize(gProbe.waitFor(1, timeout).back());
  }

  // The environment the next start uses: a test may give one of its own.
  BridgeTestEnvironment& environment() { return ownEnvironment_ ? *ownEnvironment_ : environment_; }

  BridgeTestEnvironment environment_;
  std::unique_ptr<BridgeTestEnvironment> ownEnvironment_;
  std::vector<ModuleFactory> extraModules_;  // made after the test modules
  FrameClock* frameClock_ = nullptr;          // null: the bridge's own
  FixedBundleLocation location_{std::nullopt};
  std::unique_ptr<ScriptBridge> bridge_;
  int componentsStarted_ = 0;
  std::vector<std::string> fatal_;
  std::vector<std::optional<std::string>> answers_;
};

}  // namespace quorin::script::testing
