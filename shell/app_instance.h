#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shell/command_line.h"
#include "shell/control_server.h"

namespace quorin {

// What the look for a running app decided, before the launch.
struct AppInstance {
  // Set when this process is the app and owns its bus name; null when it
  // runs alone (no session bus, no valid name) or hands over.
  std::unique_ptr<ControlServer> control;
  // Set when this process is done (it handed over to the running app, or
  // was refused): the exit status; the message is already printed.
  std::optional<int> exitStatus;
};

// One running app per bundle identifier and container: connects to the
// session bus (one connection, shared with the host's other bus clients) and
// asks once for the app's name (appBusName). Owned: this process is the app.
// Taken: with `--launch-url` the URL goes to the running app as an openURL
// event and its answer is printed on stdout (exit 0); with no launch option
// the message `quorin: already running (<name>)` (exit 0); any other launch
// option is refused (exit 2, pointing to `quorin send`). When the running app
// stops before the hand-off, the name is asked for again, so this process
// becomes the app with its own launch options. No session bus, or no valid
// name: the app runs alone, with one info line in the log. Main thread,
// before the launch; blocks for the bus's answers.
AppInstance claimAppInstance(const std::string& bundleIdentifier, const std::string& containerPath,
                             const std::string& defaultContainerPath, const CommandLineOptions& options);

}  // namespace quorin
