/*
 * Decides at launch whether this process becomes the app or leaves the work to one already running
 * for the same bundle identifier and container. The name comes from appBusName, then the loop asks
 * ControlServer::claim for it on the session bus. A non-null server means this process owns the
 * name. A null one means another process does, and the launch options pick the outcome: refuse the
 * launch, exit quietly, or hand the URL over. A failed hand-off retries the claim every 20 ms
 * until a 10 second deadline.
 */
#include "shell/app_instance.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/log.h"
#include "shell/app_bus_name.h"
#include "shell/control_client.h"

namespace quorin {
namespace {

// Statuses a handed-over or refused launch exits with: 0 once handed over or after finding the app
// running, 1 when the running app keeps its name past the deadline, 2 for a launch option a
// running app cannot take.
constexpr int kExitHandedOver = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadInvocation = 2;
// How long a second launch keeps trying while the running app stops (it
// holds its name until its container is free).
constexpr std::chrono::seconds kTakeOverLimit{10};
constexpr std::chrono::milliseconds kTakeOverPause{20};

// No control server and a set status, so the caller exits without launching.
AppInstance exitWith(int status) { return AppInstance{nullptr, status}; }

}  // namespace

AppInstance claimAppInstance(const std::string& bundleIdentifier, const std::string& containerPath,
                             const std::string& defaultContainerPath, const CommandLineOptions& options) {
  std::optional<std::string> name = appBusName(bundleIdentifier, containerPath, defaultContainerPath);
  if (!name) {
    logMessage(LogLevel::Info, "the bundle identifier " + bundleIdentifier +
                                   " is not a valid bus name: the app runs alone, unreachable by quorin send");
    // An empty AppInstance, with neither control nor exit status, means the app runs alone.
    return {};
  }
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr) {
    logMessage(LogLevel::Info, std::string("no session bus (") + error->message +
                                   "): the app runs alone, unreachable by quorin send");
    return {};
  }
  const bool otherLaunchOption = options.launchWebActivityURL || options.launchNotificationFile ||
                                 options.launchLocalNotificationFile;
  const auto deadline = std::chrono::steady_clock::now() + kTakeOverLimit;
  AppInstance instance;
  for (;;) {
    // An error means the name could not be asked for at all; a success holding null means another
    // process owns it.
    Result<std::unique_ptr<ControlServer>> claimed = ControlServer::claim(connection, *name);
    if (!claimed) {
      logMessage(LogLevel::Info, "the bus name " + *name + " could not be asked for (" +
                                     claimed.error().localizedDescription +
                                     "): the app runs alone, unreachable by quorin send");
      break;
    }
    instance.control = std::move(claimed).value();
    if (instance.control != nullptr) break;
    if (otherLaunchOption) {
      std::fprintf(stderr,
                   "quorin: already running (%s); a running app takes only a URL (--launch-url) at launch: "
                   "use quorin send for other events\n",
                   name->c_str());
      instance = exitWith(kExitBadInvocation);
      break;
    }
    if (!options.launchURL) {
      std::fprintf(stderr, "quorin: already running (%s)\n", name->c_str());
      instance = exitWith(kExitHandedOver);
      break;
    }
    // No status means the running app went away before answering, so the loop claims the name
    // again.
    if (std::optional<int> status = handOverLaunchURL(connection, *name, *options.launchURL)) {
      instance = exitWith(*status);
      break;
    }
    // The app stopped in between (or is stopping): ask for the name again.
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "quorin: the running app (%s) is stopping but still holds its name\n", name->c_str());
      instance = exitWith(kExitFailed);
      break;
    }
    std::this_thread::sleep_for(kTakeOverPause);
  }
  return instance;
}

}  // namespace quorin
