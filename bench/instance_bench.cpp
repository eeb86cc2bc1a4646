// The hand-off of a URL to the running app, as `quorin open URL` does it
// (process start, name look-up, Deliver, answer), beside the floor of a bare
// hand-off of the same event (`gdbus call` of Deliver: a process start and one
// bus call, as `gapplication launch` would make) and beside starting the app
// cold with `--launch-url` (it stops at the end of an empty events input);
// and process start to the bundle's first statement with and without the
// session bus. Needs a session bus:
//
//   scripts/with-test-session.sh build/bench/instance_bench
//
// The sample app runs on a container under $QUORIN_BENCH_DIR (default: the
// current directory), removed at the end. `ratio` is open / bare. With
// QUORIN_BENCH_BEFORE naming the `quorin` of another build (an earlier one,
// say), its runs are interleaved with this build's, against the same app:
// `before_ms` and `before_ratio` (before / bare), and for the cold start
// `before_ms` beside this build's.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/child_run.h"
#include "shell/app_bus_name.h"
#include "shell/control_protocol.h"

namespace quorin {
namespace {

const std::string kQuorin = std::string(QUORIN_APP_DIR) + "/quorin";

// The other build's `quorin`, or empty.
std::string beforeQuorin() {
  const char* before = std::getenv("QUORIN_BENCH_BEFORE");
  return before != nullptr ? before : "";
}
constexpr const char* kUrl = "quorin://note/1?from=bench";

// A folder of this run's under $QUORIN_BENCH_DIR (default: the current
// directory), named `prefix` and the process id.
std::string benchFolder(const std::string& prefix) {
  const char* configured = std::getenv("QUORIN_BENCH_DIR");
  return (std::filesystem::path(configured ? configured : ".") / (prefix + std::to_string(::getpid()))).string();
}

struct RunningApp {
  std::string root;
  std::string container;
  std::string coldContainer;
  pid_t pid = -1;

  RunningApp() {
    root = benchFolder("instance_bench_");
    container = root + "/container";
    coldContainer = root + "/cold";
    std::filesystem::create_directories(container);
    pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(kQuorin.c_str(), kQuorin.c_str(), "--container", container.c_str(), "--vendor-id", "none",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once it answers.
    for (int i = 0; i < 500 && bench::runChild(openArguments()).status != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~RunningApp() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::vector<std::string> openArguments(const std::string& quorin = kQuorin) const {
    return {quorin, "open", kUrl, "--container", container};
  }
  std::vector<std::string> bareArguments() const {
    const std::string name =
        appBusName("com.quorin.app", container, "/nonexistent/default").value_or("com.quorin.app");
    return {"/usr/bin/gdbus", "call", "--session", "--dest", name, "--object-path", kControlObjectPath,
            "--method", std::string(kControlInterface) + "." + kControlMethod,
            std::string(R"({"type":"openURL","url":")") + kUrl + "\"}"};
  }
};

RunningApp& runningApp() {
  static RunningApp app;
  return app;
}

void BM_OpenPairedWithBareHandOff(benchmark::State& state) {
  RunningApp& app = runningApp();
  const std::vector<std::string> open = app.openArguments();
  const std::vector<std::string> bare = app.bareArguments();
  const std::string before = beforeQuorin();
  double openTotal = 0;
  double bareTotal = 0;
  double beforeTotal = 0;
  for (auto _ : state) {
    bench::ChildRun opened = bench::runChild(open);
    bench::ChildRun handed = bench::runChild(bare);
    bench::ChildRun earlier = before.empty() ? bench::ChildRun{0, 0} : bench::runChild(app.openArguments(before));
    if (opened.status != 0 || handed.status != 0 || earlier.status != 0) {
      state.SkipWithError("a hand-off failed (is there a session bus?)");
      break;
    }
    openTotal += opened.seconds;
    bareTotal += handed.seconds;
    beforeTotal += earlier.seconds;
    state.SetIterationTime(opened.seconds);
  }
  if (state.iterations() > 0 && bareTotal > 0) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["bare_ms"] = benchmark::Counter(1000 * bareTotal / iterations);
    state.counters["ratio"] = benchmark::Counter(openTotal / bareTotal);
    if (!before.empty()) {
      state.counters["before_ms"] = benchmark::Counter(1000 * beforeTotal / iterations);
      state.counters["before_ratio"] = benchmark::Counter(beforeTotal / bareTotal);
    }
  }
}
BENCHMARK(BM_OpenPairedWithBareHandOff)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ColdLaunchUrl(benchmark::State& state) {
  RunningApp& app = runningApp();
  auto coldArguments = [&app](const std::string& quorin) {
    return std::vector<std::string>{quorin,    "--launch-url", kUrl,        "--container", app.coldContainer,
                                    "--events", "/dev/null",    "--vendor-id", "none"};
  };
  const std::vector<std::string> cold = coldArguments(kQuorin);
  const std::string before = beforeQuorin();
  double beforeTotal = 0;
  for (auto _ : state) {
    bench::ChildRun run = bench::runChild(cold);
    bench::ChildRun earlier = before.empty() ? bench::ChildRun{0, 0} : bench::runChild(coldArguments(before));
    if (run.status != 0 || earlier.status != 0) {
      state.SkipWithError("the cold launch failed");
      break;
    }
    beforeTotal += earlier.seconds;
    state.SetIterationTime(run.seconds);
  }
  if (state.iterations() > 0 && !before.empty()) {
    state.counters["before_ms"] = benchmark::Counter(1000 * beforeTotal / static_cast<double>(state.iterations()));
  }
}
BENCHMARK(BM_ColdLaunchUrl)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// Process start of `quorin` to its bundle's first statement (which prints a
// line; the next statement throws, which ends the host), on a fresh
// container each time. Arg 1: with the session bus; arg 2: the same with
// `--appearance light`; arg 0: with DBUS_SESSION_BUS_ADDRESS pointing
// nowhere. With a bus, the host takes its name before the launch and, unless
// given an appearance, waits for the desktop's colour scheme.
void BM_StartToFirstStatement(benchmark::State& state) {
  const std::string root = benchFolder("first_statement_");
  const std::string folder = root + "/app";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::string(QUORIN_APP_DIR) + "/Info.json", folder + "/Info.json",
                             std::filesystem::copy_options::overwrite_existing);
  {
    std::FILE* bundle = std::fopen((folder + "/main.jsbundle").c_str(), "w");
    std::fputs("console.log('first statement');\nthrow new Error('stopped after the first statement');\n", bundle);
    std::fclose(bundle);
  }
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (state.range(0) == 0 && text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) continue;
    environment.push_back(text);
  }
  if (state.range(0) == 0) environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus");
  int run = 0;
  for (auto _ : state) {
    const std::string container = root + "/container-" + std::to_string(run++);
    std::vector<std::string> arguments{kQuorin, "--main-bundle", folder, "--container", container, "--vendor-id", "none"};
    if (state.range(0) == 2) arguments.insert(arguments.end(), {"--appearance", "light"});
    double seconds = bench::secondsToLine(arguments, environment, "first statement");
    std::error_code ignored;
    std::filesystem::remove_all(container, ignored);
    if (seconds == 0) {
      state.SkipWithError("the first statement did not print");
      break;
    }
    state.SetIterationTime(seconds);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_StartToFirstStatement)->Arg(1)->Arg(2)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace quorin

BENCHMARK_MAIN();
