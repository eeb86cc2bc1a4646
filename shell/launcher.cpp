#include "shell/launcher.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/container_lock.h"
#include "platform/files/file_system.h"
#include "platform/system/main_bundle.h"
#include "platform/system/search_paths.h"
#include "platform/system/social_app_id.h"
#include "shell/app_bus_name.h"
#include "shell/command_line.h"
#include "shell/control_client.h"
#include "shell/control_tool.h"
#include "shell/desktop_entry_tool.h"

namespace quorin {
namespace {

constexpr int kExitBadInvocation = 2;

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// A second launch's hand-off of its launch URL, when the command line is a
// good one with `--launch-url` as its only launch option and an app runs
// for the bundle identifier and container: the exit status. Anything else
// (a bad or different invocation, a bad app folder, no bus, no app) is left
// to the host, which reports it or becomes the app; it asks the bus for the
// name itself, so an app that stops or starts in between is no loss.
std::optional<int> handOverAsSecondLaunch(int argc, char** argv, const std::string& folder) {
  CommandLineParseResult parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) return std::nullopt;
  const CommandLineOptions& options = *parsed.options;
  if (options.help || !options.launchURL || options.launchWebActivityURL || options.launchNotificationFile ||
      options.launchLocalNotificationFile) {
    return std::nullopt;
  }
  FileSystem& fs = defaultFileSystem();
  Result<std::unique_ptr<MainBundle>> bundle = openMainBundle(fs, options.mainBundlePath.value_or(folder));
  if (!bundle.ok() || !socialAppIdOfBundle(*bundle.value()).ok()) return std::nullopt;
  const std::string bundleIdentifier = bundle.value()->bundleIdentifier();
  Result<std::string> container = containerPathFromCommandLine(options.containerPath, bundleIdentifier,
                                                               environmentVariable);
  if (!container.ok()) return std::nullopt;
  // An app runs on the container only while it holds the container's lock:
  // a free container (or none yet) goes to the host without a word on the
  // bus, so a cold start pays no bus connection here.
  std::error_code error;
  if (!std::filesystem::is_directory(container.value(), error)) return std::nullopt;
  {
    Result<ContainerLockAttempt> probe = lockContainer(fs, container.value(), LockMode::Shared);
    if (!probe.ok() || probe.value().lock != nullptr) return std::nullopt;
  }
  Result<std::string> defaultContainer = defaultContainerPath(bundleIdentifier, environmentVariable);
  std::optional<std::string> name =
      appBusName(bundleIdentifier, container.value(), defaultContainer.ok() ? defaultContainer.value() : "");
  if (!name) return std::nullopt;
  g_autoptr(GDBusConnection) connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (connection == nullptr) return std::nullopt;
  return handOverLaunchURL(connection, *name, *options.launchURL);
}

}  // namespace

std::string executableFolder(const char* argv0) {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) executable = std::filesystem::absolute(argv0 != nullptr ? argv0 : ".", error);
  return executable.parent_path().string();
}

int runLauncher(int argc, char** argv) {
  const std::string folder = executableFolder(argc > 0 ? argv[0] : nullptr);
  if (argc > 1 && isControlToolCommand(argv[1])) {
    return runControlTool(argv[1], std::vector<std::string>(argv + 2, argv + argc), folder);
  }
  if (argc > 1 && isDesktopEntryCommand(argv[1])) {
    return runDesktopEntryTool(argv[1], std::vector<std::string>(argv + 2, argv + argc), folder);
  }
  if (std::optional<int> status = handOverAsSecondLaunch(argc, argv, folder)) return *status;

  // The host keeps this process (its id, its standard files, its arguments
  // with argv[0] as given).
  const std::string host = folder + "/" + kHostExecutableName;
  std::vector<char*> arguments(argv, argv + argc);
  const char* fallbackName = "quorin";
  if (arguments.empty()) arguments.push_back(const_cast<char*>(fallbackName));
  arguments.push_back(nullptr);
  ::execv(host.c_str(), arguments.data());
  std::fprintf(stderr, "quorin: the host %s cannot be started: %s\n", host.c_str(), std::strerror(errno));
  return kExitBadInvocation;
}

}  // namespace quorin
