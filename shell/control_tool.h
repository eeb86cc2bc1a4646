#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorin {

// `quorin send FILE|-`, `quorin open URL` and `quorin push FILE|-`: hand
// events to the app running for the main bundle and container, one at a
// time, each answer printed as one JSON line on stdout (push prints one line
// for its presentation and delivery). `arguments` follow the command's name;
// the options --main-bundle, --container and --timeout may stand before or
// after its argument. Every input is checked before anything is sent.
// `quorin screenshot FILE|-` asks the app for its window's content and
// writes the PNG to FILE (atomically) or to standard output; an app that
// runs headless exits 1 with "quorin: nothing is drawn: the app runs
// headless".
// Returns the exit status: 0 when every event got its answer; 2 for bad
// input; 3 when no app runs; 1 when the app stopped, the bus failed or an
// answer did not come in time. Blocks (the tool is not the app).
int runControlTool(std::string_view command, const std::vector<std::string>& arguments,
                   const std::string& defaultMainBundle);

// Whether `word` (argv[1]) names one of these commands.
bool isControlToolCommand(std::string_view word);

}  // namespace quorin
