#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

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

  std::unique_ptr<ScriptThread> thread;

  // JavaScript thread only.
  std::unique_ptr<Generation> generation;
  struct RunRequest {
    std::string moduleName;
    boost::json::value initialProperties;
  };
  std::optional<RunRequest> runRequest;  // kept across reloads

  ~BridgeState();

  // Main thread: asks where the bundle is, and starts a generation on it.
  void startGeneration();
  // JavaScript thread.
  void retireGeneration();
};

}  // namespace quorin::script
