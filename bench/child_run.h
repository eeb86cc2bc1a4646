#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace quorin::bench {

// The null-terminated array posix_spawn takes for its arguments and its
// environment; it points into `items`.
inline std::vector<char*> spawnArray(const std::vector<std::string>& items) {
  std::vector<char*> array;
  for (const std::string& item : items) array.push_back(const_cast<char*>(item.c_str()));
  array.push_back(nullptr);
  return array;
}

// One run of a program to its end.
struct ChildRun {
  double seconds = 0;  // wall time from spawn to exit
  int status = -1;     // the exit status, or -1 when it did not exit normally
};

// Runs `arguments` (the program first, by path) in `directory` with its
// output to /dev/null.
inline ChildRun runChild(const std::vector<std::string>& arguments, const std::string& directory = ".") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<char*> argv = spawnArray(arguments);
  auto start = std::chrono::steady_clock::now();
  pid_t child = -1;
  int status = 0;
  ChildRun run;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
      ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// Runs `arguments` with `environment` (NAME=value entries) and its standard
// output on a pipe, and returns the wall time from the spawn until the
// first output line that starts with `marker` has been read (the time is
// zero when none came); then sends it `stopSignal` (when not 0: a program
// that does not end by itself, such as a window) and waits for its end.
inline double secondsToLine(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                            const std::string& marker, int stopSignal = 0) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = spawnArray(arguments);
  std::vector<char*> envp = spawnArray(environment);
  auto start = std::chrono::steady_clock::now();
  pid_t child = -1;
  double seconds = 0;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    ::close(out[1]);
    out[1] = -1;
    std::string text;
    size_t line = 0;  // where the first line not yet looked at starts
    char buffer[4096];
    ssize_t n;
    while (seconds == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<size_t>(n));
      for (size_t end; seconds == 0 && (end = text.find('\n', line)) != std::string::npos; line = end + 1) {
        if (text.compare(line, marker.size(), marker) == 0) {
          seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
      }
    }
    if (stopSignal != 0) ::kill(child, stopSignal);
    while (::read(out[0], buffer, sizeof buffer) > 0) {
    }
    ::waitpid(child, nullptr, 0);
  }
  if (out[1] >= 0) ::close(out[1]);
  ::close(out[0]);
  posix_spawn_file_actions_destroy(&actions);
  return seconds;
}

}  // namespace quorin::bench
