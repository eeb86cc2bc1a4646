#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "runtime/frame_clock.h"
#include "runtime/host_environment.h"
#include "runtime/script_module.h"

namespace quorin {

namespace script {
struct BridgeState;
}  // namespace script
class ScriptBridge;

// Tells the bridge where the script bundle is.
class BundleLocationProvider {
 public:
  virtual ~BundleLocationProvider() = default;
  // The file:// URL of the bundle, or nothing. Asked on the main thread: once
  // while the bridge is created and once at each reload. `bridge` is the
  // asking bridge.
  virtual std::optional<std::string> bundleLocation(ScriptBridge& bridge) = 0;
};

// What the bridge reports about the script's progress. Called on the main
// thread (the bridge posts to it).
struct ScriptBridgeObserver {
  // The root component has been started (after the bundle ran).
  std::function<void()> rootComponentStarted;
  // The runtime failed fatally: no bundle, or the script threw at its top
  // level. `message` is the error with the script's stack where there is one.
  std::function<void(const std::string& message)> fatalError;
  // A bundleLocation answer, as the trace records it (null or the URL).
  std::function<void(const std::optional<std::string>& url)> bundleLocationAnswered;
};

// The script runtime's bridge on JavaScriptCore. Created on the main thread.
// Creation asks the delegate's bundleLocation once and starts loading that
// bundle on the runtime's own JavaScript thread, returning without waiting.
// It owns the modules (made from `modules` by their factories for each
// runtime generation), dispatches the script's calls to each module's queue,
// and delivers replies and events back on the JavaScript thread.
class ScriptBridge {
 public:
  struct Config {
    // Not owned; must outlive the bridge.
    BundleLocationProvider* delegate = nullptr;
    // Kept as the bridge's own copy.
    boost::json::value launchOptions;
    // The module table.
    std::vector<ModuleFactory> modules;
    // Not owned; outlives the bridge.
    const HostEnvironment* environment = nullptr;
    ScriptBridgeObserver observer;
    // What drives requestAnimationFrame: a window's frame clock. Not owned;
    // outlives the bridge. Null: a 60 Hz IntervalFrameClock of the bridge's
    // own (a host without a window).
    FrameClock* frameClock = nullptr;
  };

  explicit ScriptBridge(Config config);
  // Tears the runtime down: modules are invalidated, the JavaScript thread
  // ends. Main thread.
  ~ScriptBridge();
  ScriptBridge(const ScriptBridge&) = delete;
  ScriptBridge& operator=(const ScriptBridge&) = delete;

  const boost::json::value& launchOptions() const;

  // Starts the component registered under `moduleName` once the bundle has
  // run (at once when it already has), with `initialProperties` (an empty
  // object when null). Main thread. Kept across reloads.
  void runApplication(std::string moduleName, boost::json::value initialProperties);

  // Tears down the current generation (modules invalidated) and starts a new
  // one, which asks bundleLocation again. Main thread.
  void reload();

  // True while the script has a timer (timeout or interval) that has not
  // fired or been cleared, or an animation frame callback waiting for its
  // frame. Any thread. The events feeder's end-of-input rule uses it; pending
  // timers and frame callbacks do not count as activity.
  bool hasPendingTimers() const;

 private:
  std::unique_ptr<script::BridgeState> state_;
};

}  // namespace quorin
