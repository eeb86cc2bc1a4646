#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "platform/system/main_bundle.h"
#include "platform/system/search_paths.h"
#include "runtime/host_environment.h"
#include "runtime/script_bridge.h"

namespace quorin::script::testing {

// What runs a bridge in a test or benchmark without the shell: a host
// environment of inert services (no module here reaches them), a bundle
// written to a temporary directory, and a delegate that answers its URL.
// Main thread only.
class BridgeTestEnvironment {
 public:
  BridgeTestEnvironment();
  // With `fileSystem` (not owned; outlives this) as the environment's file
  // system, which the bridge reads the bundle through.
  explicit BridgeTestEnvironment(FileSystem& fileSystem);
  ~BridgeTestEnvironment();

  const HostEnvironment& environment() const;
  // Writes `source` as a bundle file and returns its file:// URL.
  std::string writeBundle(const std::string& source, const std::string& name = "main.jsbundle");

 private:
  struct Services;
  std::unique_ptr<Services> services_;
};

// A BundleLocationProvider that answers what it is told and counts the asks.
class FixedBundleLocation final : public BundleLocationProvider {
 public:
  explicit FixedBundleLocation(std::optional<std::string> url) : url_(std::move(url)) {}
  std::optional<std::string> bundleLocation(ScriptBridge&) override {
    ++asks;
    return url_;
  }
  void setLocation(std::optional<std::string> url) { url_ = std::move(url); }
  int asks = 0;

 private:
  std::optional<std::string> url_;
};

}  // namespace quorin::script::testing
