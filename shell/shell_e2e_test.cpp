// Runs the built `quorin` on hostile inputs and signals, as a user would:
// exit status, message, and that it ends at all.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/temporary_directory.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;

std::string quorinPath() {
  const char* appDir = std::getenv("QUORIN_APP_DIR");
  return std::string(appDir != nullptr ? appDir : "Quorin.app") + "/quorin";
}

std::string slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The peak resident size of a process, in KiB (VmHWM), or -1.
long peakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class ShellRunTest : public ::testing::Test {
 protected:
  ShellRunTest() {
    std::filesystem::create_directory(bundle());
    std::ofstream(bundle() + "/Info.json") << R"({"bundleIdentifier":"com.quorin.shell"})";
    writeScript("Host.registerComponent('Quorin', function () { console.log('started'); });");
  }
  std::string bundle() const { return folder_ / "Test.app"; }
  void writeScript(const std::string& text) { std::ofstream(bundle() + "/main.jsbundle") << text; }

  struct Child {
    pid_t pid = -1;
    std::string errPath;
  };
  // Starts quorin on the test app with `extra` options and `stdinFd` as its standard input.
  Child start(std::vector<std::string> extra, int stdinFd = -1) {
    std::vector<std::string> arguments = {quorinPath(), "--main-bundle", bundle(), "--vendor-id", "none"};
    if (std::find(extra.begin(), extra.end(), "--container") == extra.end()) {
      extra.insert(extra.end(), {"--container", folder_ / "container"});
    }
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    Child child;
    child.errPath = folder_ / "stderr.txt";
    child.pid = ::fork();
    if (child.pid == 0) {
      int in = stdinFd >= 0 ? stdinFd : ::open("/dev/null", O_RDONLY);
      int out = ::open((folder_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(child.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<char*> argv;
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return child;
  }
  // Waits up to `timeout` for the child; its exit status, or -1 (then it is killed).
  static int wait(const Child& child, std::chrono::milliseconds timeout = 30s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(child.pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Waits until the child's stdout holds `text`.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (slurp(folder_ / "stdout.txt").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  testing::TemporaryDirectory folder_;
};

// Each hostile path or file is refused (or reported) with a message that says what is wrong with it.
TEST_F(ShellRunTest, ClearMessages) {
  std::ofstream(folder_ / "afile") << "x";
  std::filesystem::create_directory(folder_ / "adir");
  struct Case {
    std::vector<std::string> extra;
    std::string info;  // Info.json, when not the default
    bool bundleIsFolder;
    int status;
    std::string message;
  };
  const std::string dir = folder_ / "adir";
  const std::string file = folder_ / "afile";
  const Case cases[] = {
      {{"--events", dir}, "", false, 2, "quorin: --events " + dir + ": a directory, not a file of events"},
      {{"--container", file}, "", false, 2, "quorin: container " + file + ": not a directory"},
      {{"--launch-notification", "/dev/zero"}, "", false, 2, "--launch-notification /dev/zero: The file \u201czero\u201d couldn\u2019t be opened because it is not a regular file"},
      {{"--launch-local-notification", dir}, "", false, 2, "--launch-local-notification " + dir + ": The file \u201cadir\u201d couldn\u2019t be opened because it is not a regular file"},
      {{}, std::string("{\"bundleIdentifier\":\"a\\u0000b\"}"), false, 2, "Info.json: bundleIdentifier \"a\\u0000b\" cannot name a folder"},
      {{}, "\xEF\xBB\xBF{\"bundleIdentifier\":\"com.quorin.bom\"}", false, 0, ""},
      {{}, "", true, 1, "main.jsbundle” couldn’t be opened because it is not a regular file."},
      {{"--trace", "/dev/full"}, "", false, 0, "quorin: --trace /dev/full: records are lost: No space left on device"},
  };
  for (const Case& c : cases) {
    std::ofstream(bundle() + "/Info.json") << (c.info.empty() ? R"({"bundleIdentifier":"com.quorin.shell"})" : c.info);
    std::filesystem::remove_all(bundle() + "/main.jsbundle");
    if (c.bundleIsFolder) {
      std::filesystem::create_directory(bundle() + "/main.jsbundle");
    } else {
      writeScript("Host.registerComponent('Quorin', function () {});");
    }
    std::vector<std::string> extra = c.extra;
    if (extra.empty() || extra[0] != "--events") extra.insert(extra.end(), {"--events", "/dev/null"});
    Child child = start(extra);
    EXPECT_EQ(wait(child), c.status) << c.message << "\n" << slurp(child.errPath);
    std::string err = slurp(child.errPath);
    if (!c.message.empty()) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      EXPECT_EQ(err.find(c.message, err.find(c.message) + 1), std::string::npos) << "said once: " << err;
    }
  }
}

// A script in an endless loop: SIGTERM still ends the host after the grace period, with status 1 and what it waited for.
TEST_F(ShellRunTest, SigtermEndsABusyScript) {
  writeScript("Host.registerComponent('Quorin', function () { console.log('started'); setTimeout(function () { for (;;) {} }, 0); });");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);  // events that never end
  Child child = start({"--events", "-"}, fds[0]);
  ::close(fds[0]);
  ASSERT_TRUE(waitForOutput("started"));
  std::this_thread::sleep_for(200ms);
  auto sent = std::chrono::steady_clock::now();
  ::kill(child.pid, SIGTERM);
  int status = wait(child, 15s);
  auto took = std::chrono::steady_clock::now() - sent;
  ::close(fds[1]);
  EXPECT_EQ(status, 1);
  EXPECT_LT(took, 5s + 3s);
  EXPECT_GE(took, 4500ms) << "the normal stop was given its grace";
  std::string err = slurp(child.errPath);
  EXPECT_NE(err.find("quorin: the stop after SIGTERM did not finish within 5 s: the script thread did not stop"),
            std::string::npos)
      << err;
}

// A FIFO with no writer neither holds the launch nor SIGTERM.
TEST_F(ShellRunTest, FifoWithoutWriter) {
  std::string fifo = folder_ / "events.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Child child = start({"--events", fifo});
  ASSERT_TRUE(waitForOutput("started")) << slurp(child.errPath);
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(wait(child, 5s), 0) << slurp(child.errPath);
}

// An endless input (garbage and events, as from `yes`) keeps memory bounded and SIGTERM ends the host normally.
TEST_F(ShellRunTest, EndlessInputStaysBounded) {
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Child child = start({"--events", "-"}, fds[0]);
  ::close(fds[0]);
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    const std::string lines = "garbage\n{\"type\":\"memoryWarning\"}\n" + std::string(2 << 20, 'x') + "\n";
    while (writing.load() && ::write(fds[1], lines.data(), lines.size()) > 0) {
    }
  });
  ASSERT_TRUE(waitForOutput("started"));
  std::this_thread::sleep_for(2s);
  long peak = peakKiB(child.pid);
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(wait(child, 5s), 0);
  writing.store(false);
  ::close(fds[1]);
  writer.join();
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 200 * 1024) << "KiB at the peak";
  std::string err = slurp(child.errPath);
  EXPECT_NE(err.find("stdin:1: not valid JSON"), std::string::npos) << err.substr(0, 500);
  EXPECT_NE(err.find("stdin: line 3 is longer than 1048576 bytes (skipped)"), std::string::npos) << err.substr(0, 500);
}

}  // namespace
}  // namespace quorin
