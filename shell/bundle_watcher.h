#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/files/save_watch.h"

namespace quorin {

class UIApplication;

// `quorin --watch`: reloads the script, as the `reload` event does (same
// launch options, same container, stores invalidated), each time the app
// folder's main.jsbundle is saved (SaveWatch: debounced, read once whole).
// Each reload whose bundle runs prints `[quorin] reloaded` on stderr. A save
// that leaves no bundle, or a reloaded bundle that throws at its top level,
// prints the error instead and the app keeps running until the next save.
// Main-thread only; must outlive the run loop's run().
class BundleWatcher {
 public:
  // Saves less than this far apart count as one.
  static constexpr std::chrono::milliseconds kQuietPeriod{100};
  // The watched file's name in the app folder.
  static constexpr const char* kBundleFileName = "main.jsbundle";

  // `application` outlives the watcher.
  explicit BundleWatcher(UIApplication& application);
  BundleWatcher(const BundleWatcher&) = delete;
  BundleWatcher& operator=(const BundleWatcher&) = delete;

  // Starts watching the app folder `bundleFolder`; fails when it cannot be
  // watched.
  Status start(const std::string& bundleFolder);

  // The runtime's root component started. Reports a reload of the watcher's
  // as done.
  void rootComponentStarted();
  // The runtime failed fatally. Returns true when the failure is that of a
  // reload the watcher made: the error is printed, the app keeps running,
  // and the caller does nothing more. False: not the watcher's.
  bool scriptFailed(const std::string& message);

 private:
  void saved(SaveOutcome outcome);

  UIApplication& application_;
  std::string bundleFolder_;
  std::unique_ptr<SaveWatch> watch_;
  // Reloads made whose bundle has neither started its component nor failed.
  int reloadsAwaitingOutcome_ = 0;
};

}  // namespace quorin
