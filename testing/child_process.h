#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/file_contents.h"

namespace quorin::testing {

// The built `quorin` executable (QUORIN_APP_DIR, set by quorin_add_test).
inline std::string quorinExecutablePath() {
  const char* appDir = std::getenv("QUORIN_APP_DIR");
  return std::string(appDir != nullptr ? appDir : "Quorin.app") + "/quorin";
}

// Changes to a child's environment: each variable set to its value, or
// removed when it has none (the last change of a name wins); the others
// are inherited.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// This process's environment with `changes` applied, as NAME=VALUE texts.
inline std::vector<std::string> environmentWith(const EnvironmentChanges& changes) {
  std::map<std::string, std::optional<std::string>, std::less<>> changed(changes.begin(), changes.end());
  for (const auto& [name, value] : changes) changed[name] = value;
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (changed.find(text.substr(0, text.find('='))) == changed.end()) entries.emplace_back(text);
  }
  for (const auto& [name, value] : changed) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// A child's standard input: a file by its path, or a descriptor of this
// process (a pipe's reading end, say).
struct ChildInput {
  ChildInput(const char* file) : path(file) {}           // NOLINT: implicit by design
  ChildInput(std::string file) : path(std::move(file)) {}  // NOLINT: implicit by design
  static ChildInput descriptor(int fd) {
    ChildInput input("");
    input.fd = fd;
    return input;
  }
  std::string path;
  int fd = -1;
};

// A child process running `arguments` (the program first, by path), its
// standard input from `input` and its output into the files `outPath` and
// `errPath`, in this process's environment with `environment` applied.
// Tests only.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& arguments, std::string outPath, std::string errPath,
               const ChildInput& input = "/dev/null", const EnvironmentChanges& environment = {})
      : outPath_(std::move(outPath)), errPath_(std::move(errPath)) {
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> environmentEntries = environmentWith(environment);
    std::vector<char*> envp;
    for (std::string& entry : environmentEntries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ != 0) return;
    int in = input.fd >= 0 ? input.fd : ::open(input.path.c_str(), O_RDONLY);
    int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Kills a child that still runs.
  ~ChildProcess() {
    if (!waited_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::string out() const { return slurp(outPath_); }
  std::string err() const { return slurp(errPath_); }

  // True while the child has not ended.
  bool running() {
    if (waited_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    waited_ = true;
    status_ = exitStatusOf(status);
    return false;
  }
  pid_t pid() const { return pid_; }
  void signal(int number) { ::kill(pid_, number); }
  // Waits at most `limit` for the end: the exit status as wait() gives it,
  // or -1 when the child was still running (it is then killed).
  int waitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() > deadline) {
        signal(SIGKILL);
        (void)wait();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }
  // Waits for the end; the exit status, or 128 + the signal's number.
  int wait() {
    if (!waited_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      waited_ = true;
      status_ = exitStatusOf(status);
    }
    return status_;
  }

 private:
  static int exitStatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

  const std::string outPath_;
  const std::string errPath_;
  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = -1;
};

// How a child ended and what it wrote.
struct ChildRun {
  int status = -1;  // as ChildProcess::wait gives it
  std::string out;
  std::string err;
};

// Runs `arguments` as a ChildProcess does, to its end.
inline ChildRun runChild(const std::vector<std::string>& arguments, const std::string& outPath,
                         const std::string& errPath, const ChildInput& input = "/dev/null",
                         const EnvironmentChanges& environment = {}) {
  ChildProcess child(arguments, outPath, errPath, input, environment);
  ChildRun run;
  run.status = child.wait();
  run.out = child.out();
  run.err = child.err();
  return run;
}

// Checks `done` every few milliseconds until it is true or `limit` has
// passed; returns its last answer. For waiting on another process, never
// for timing it.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quorin::testing
