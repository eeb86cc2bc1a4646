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
#include <future>
#include <sstream>
#include <thread>

#include "testing/child_process.h"
#include "testing/file_contents.h"
#include "testing/process_status.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;

using testing::slurp;

class ShellRunTest : public ::testing::Test {
 protected:
  ShellRunTest() {
    std::filesystem::create_directory(bundle());
    std::ofstream(bundle() + "/Info.json") << R"({"bundleIdentifier":"com.quorin.shell"})";
    writeScript("Host.registerComponent('Quorin', function () { console.log('started'); });");
  }
  std::string bundle() const { return folder_ / "Test.app"; }
  void writeScript(const std::string& text) { std::ofstream(bundle() + "/main.jsbundle") << text; }

  // Starts quorin on the test app with `extra` options and `input` as its standard input.
  std::unique_ptr<testing::ChildProcess> start(std::vector<std::string> extra,
                                               const testing::ChildInput& input = "/dev/null") {
    std::vector<std::string> arguments = {testing::quorinExecutablePath(), "--main-bundle", bundle(), "--vendor-id",
                                          "none"};
    if (std::find(extra.begin(), extra.end(), "--container") == extra.end()) {
      extra.insert(extra.end(), {"--container", folder_ / "container"});
    }
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return std::make_unique<testing::ChildProcess>(arguments, folder_ / "stdout.txt", folder_ / "stderr.txt", input);
  }
  // Waits until the child's stdout holds `text`.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    return testing::waitUntil([&] { return slurp(folder_ / "stdout.txt").find(text) != std::string::npos; }, timeout);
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
    auto child = start(extra);
    EXPECT_EQ(child->waitFor(30s), c.status) << c.message << "\n" << child->err();
    std::string err = child->err();
    if (!c.message.empty()) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      EXPECT_EQ(err.find(c.message, err.find(c.message) + 1), std::string::npos) << "said once: " << err;
    }
  }
}

// A script in an endless loop: SIGTERM still ends the host after the grace period, with status 1 and what it waited for.
TEST_F(ShellRunTest, SigtermEndsABusyScript) {
  writeScript("Host.registerComponent('Quorin', function () { console.log('started'); setTimeout(function () { console.log('busy'); for (;;) {} }, 0); });");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);  // events that never end
  auto child = start({"--events", "-"}, testing::ChildInput::descriptor(fds[0]));
  ::close(fds[0]);
  ASSERT_TRUE(waitForOutput("busy"));  // the script thread is in its loop
  auto sent = std::chrono::steady_clock::now();
  child->signal(SIGTERM);
  int status = child->waitFor(15s);
  auto took = std::chrono::steady_clock::now() - sent;
  ::close(fds[1]);
  EXPECT_EQ(status, 1);
  EXPECT_LT(took, 5s + 3s);
  EXPECT_GE(took, 4500ms) << "the normal stop was given its grace";
  std::string err = child->err();
  EXPECT_NE(err.find("quorin: the stop after SIGTERM did not finish within 5 s: the script thread did not stop"),
            std::string::npos)
      << err;
}

// A FIFO with no writer neither holds the launch nor SIGTERM.
TEST_F(ShellRunTest, FifoWithoutWriter) {
  std::string fifo = folder_ / "events.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto child = start({"--events", fifo});
  ASSERT_TRUE(waitForOutput("started")) << child->err();
  child->signal(SIGTERM);
  EXPECT_EQ(child->waitFor(5s), 0) << child->err();
}

// An endless input (garbage and events, as from `yes`) keeps memory bounded and SIGTERM ends the host normally.
TEST_F(ShellRunTest, EndlessInputStaysBounded) {
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto child = start({"--events", "-"}, testing::ChildInput::descriptor(fds[0]));
  ::close(fds[0]);
  std::atomic<bool> writing{true};
  // The host has read this much of the input (a pipe holds far less) when
  // its peak is measured.
  constexpr size_t kReadBeforeMeasuring = 64u << 20;
  std::promise<void> readEnough;
  std::thread writer([&] {
    const std::string lines = "garbage\n{\"type\":\"memoryWarning\"}\n" + std::string(2 << 20, 'x') + "\n";
    size_t written = 0;
    bool told = false;
    ssize_t n = 0;
    while (writing.load() && (n = ::write(fds[1], lines.data(), lines.size())) > 0) {
      written += static_cast<size_t>(n);
      if (!told && written >= kReadBeforeMeasuring) {
        told = true;
        readEnough.set_value();
      }
    }
  });
  ASSERT_TRUE(waitForOutput("started"));
  EXPECT_EQ(readEnough.get_future().wait_for(30s), std::future_status::ready) << "the host stopped reading";
  long peak = testing::processStatusKiB(std::to_string(child->pid()), "VmHWM");
  child->signal(SIGTERM);
  EXPECT_EQ(child->waitFor(5s), 0);
  writing.store(false);
  ::close(fds[1]);
  writer.join();
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 200 * 1024) << "KiB at the peak";
  std::string err = child->err();
  EXPECT_NE(err.find("stdin:1: not valid JSON"), std::string::npos) << err.substr(0, 500);
  EXPECT_NE(err.find("stdin: line 3 is longer than 1048576 bytes (skipped)"), std::string::npos) << err.substr(0, 500);
}

}  // namespace
}  // namespace quorin
