#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "runtime/frame_clock.h"
#include "runtime/frame_driver.h"
#include "runtime/host_environment.h"
#include "runtime/script_bridge.h"
#include "runtime/script_module.h"
#include "runtime/script_thread.h"

namespace quorin::script {

class Generation;

// What the bridge holds across generations, and how a generation starts and
// ends. Owned by the ScriptBridge.
struct BridgeState {
  // Fixed after creation; read on both threads.
  ScriptBridge* owner = nullptr;
  BundleLocationProvider* delegate = nullptr;
  boost::json::value launchOptions;
  std::vector<ModuleFactory> factories;
  const HostEnvironment* environment = nullptr;
  ScriptBridgeObserver observer;

  // The frames of requestAnimationFrame: the given clock, or one of the
  // bridge's own.
  std::unique_ptr<FrameClock> ownFrameClock;
  std::unique_ptr<ScriptThread> thread;
  std::unique_ptr<FrameDriver> frameDriver;  // after the thread it posts to
  // The current generation's waiting animation frame callbacks.
  std::atomic<size_t> pendingFrameCallbacks{0};

  // JavaScript thread only.
  std::unique_ptr<Generation> generation;
  struct RunRequest {
    std::string moduleName;
    boost::json::value initialProperties;
  };
  std::optional<RunRequest> runRequest;  // kept across reloads

  ~BridgeState();

  // JavaScript thread: a frame has begun.
  void runFrame(FrameClock::TimePoint frameTime);
  // Main thread: asks where the bundle is, and starts a generation on it.
  void startGeneration();
  // JavaScript thread.
  void retireGeneration();
};

}  // namespace quorin::script
