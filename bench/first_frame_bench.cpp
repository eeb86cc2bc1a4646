// Process start to the first frame presented with the root view (the
// `window.firstFrame` trace record, written once the window's first frame
// has been painted), beside a bare GTK 4 program that shows a window of the
// same size and colour (bare_gtk_window). The goal: at most 1.3 times the
// bare program. Needs a display:
//
//   scripts/with-test-session.sh build/bench/first_frame_bench
//
// The sample app runs on a container under $QUORIN_BENCH_DIR (default: the
// current directory), removed at the end. `ratio` is quorin / bare.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/child_run.h"

namespace quorin {
namespace {

const std::string kQuorin = std::string(QUORIN_APP_DIR) + "/quorin";
const std::string kBare = std::string(QUORIN_BENCH_BIN_DIR) + "/bare_gtk_window";

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::string container() {
  const char* configured = std::getenv("QUORIN_BENCH_DIR");
  return (std::filesystem::path(configured ? configured : ".") / ("first_frame_bench_" + std::to_string(::getpid())))
      .string();
}

double bareSeconds() { return bench::secondsToLine({kBare, "390", "844"}, environment(), "presented", SIGTERM); }

double quorinSeconds(const std::string& folder) {
  return bench::secondsToLine({kQuorin, "--container", folder, "--vendor-id", "none", "--trace", "-"}, environment(),
                              R"({"op":"window.firstFrame")", SIGTERM);
}

void BM_BareGtkFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = bareSeconds();
    if (seconds == 0) state.SkipWithError("the bare window showed no frame (no display?)");
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_BareGtkFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_QuorinFirstFrame(benchmark::State& state) {
  const std::string folder = container();
  double total = 0, bare = 0;
  for (auto _ : state) {
    double seconds = quorinSeconds(folder);
    if (seconds == 0) state.SkipWithError("quorin showed no frame (no display?)");
    state.SetIterationTime(seconds);
    total += seconds;
    // Interleaved, so that both see the same machine.
    state.PauseTiming();
    bare += bareSeconds();
    state.ResumeTiming();
  }
  if (bare > 0) state.counters["ratio"] = total / bare;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_QuorinFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
}  // namespace quorin

BENCHMARK_MAIN();
