#include "shell/bundle_watcher.h"

#include <cstdio>

#include "base/run_loop.h"
#include "shell/events_feeder.h"

namespace quorin {

BundleWatcher::BundleWatcher(UIApplication& application) : application_(application) {}

Status BundleWatcher::start(const std::string& bundleFolder) {
  assertMainThread();
  bundleFolder_ = bundleFolder;
  Result<std::unique_ptr<SaveWatch>> watch =
      newSaveWatch(bundleFolder, kBundleFileName, kQuietPeriod, [this](SaveOutcome outcome) { saved(outcome); });
  if (!watch.ok()) return watch.error();
  watch_ = std::move(watch).value();
  return Status();
}

void BundleWatcher::saved(SaveOutcome outcome) {
  assertMainThread();
  if (outcome == SaveOutcome::FileGone) {
    std::fprintf(stderr, "quorin: the save left no %s in %s; the app runs on until the next save\n", kBundleFileName,
                 bundleFolder_.c_str());
    std::fflush(stderr);
    return;
  }
  ++reloadsAwaitingOutcome_;
  (void)EventsFeeder::deliver(application_, system_event::Reload{});
}

void BundleWatcher::rootComponentStarted() {
  assertMainThread();
  if (reloadsAwaitingOutcome_ == 0) return;
  --reloadsAwaitingOutcome_;
  std::fputs("[quorin] reloaded\n", stderr);
  std::fflush(stderr);
}

bool BundleWatcher::scriptFailed(const std::string& message) {
  assertMainThread();
  if (reloadsAwaitingOutcome_ == 0) return false;
  --reloadsAwaitingOutcome_;
  std::fprintf(stderr, "quorin: the script failed: %s\nquorin: the app runs on until the next save\n",
               message.c_str());
  std::fflush(stderr);
  return true;
}

}  // namespace quorin
