#pragma once

#include <string>

namespace quorin {

// The `quorin` command. The commands that only talk to a running app or to
// the desktop (send, open, push, install-desktop-entry,
// remove-desktop-entry) run in this process, which loads GLib, GIO and
// Boost.JSON and nothing of the engine; so does a second launch with
// `--launch-url URL` on a container an app holds (its lock), whose URL the
// running app takes. Everything else (the
// app itself, the store tool, --help, a bad invocation) is the host's: this
// process becomes the host executable beside it (kHostExecutableName, same
// arguments, same process), which answers exactly as before. Returns the exit
// status when this process did the work; does not return when it became the
// host. Main thread.
int runLauncher(int argc, char** argv);

// The file name of the host executable, in the same folder as `quorin`.
inline constexpr const char* kHostExecutableName = "quorin-host";

// The folder that holds the running executable (the default main bundle),
// from /proc/self/exe, else from `argv0`. Any thread.
std::string executableFolder(const char* argv0);

}  // namespace quorin
