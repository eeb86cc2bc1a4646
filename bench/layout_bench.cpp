// The flex layout engine on a long list: 1,000 rows under a root column, each row a View (row,
// padding) holding one measured text, or ten (10,000 leaves). A full layout from scratch, and the
// relayout after one text's width changes (the incremental path: only that row is laid out again;
// goal: at most 0.05x the full layout).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "layout/flex_layout.h"

namespace {

using namespace quorin::layout;

struct List {
  Node root;
  std::vector<std::unique_ptr<Node>> rows, texts;
  std::vector<double> widths;

  List(int rowCount, int cellsPerRow) {
    Style row;
    row.flexDirection = FlexDirection::Row;
    row.alignItems = Align::Center;
    row.padding = {Length::points(8), Length::points(16), Length::points(8), Length::points(16)};
    widths.reserve(static_cast<size_t>(rowCount * cellsPerRow));
    for (int r = 0; r < rowCount; ++r) {
      rows.push_back(std::make_unique<Node>());
      rows.back()->setStyle(row);
      root.insertChild(*rows.back(), root.childCount());
      for (int c = 0; c < cellsPerRow; ++c) {
        texts.push_back(std::make_unique<Node>());
        widths.push_back(20 + (r * 7 + c) % 13);
        double* width = &widths.back();
        texts.back()->setMeasureFunction([width](double w, MeasureMode mode, double, MeasureMode) {
          double used = mode == MeasureMode::Undefined ? *width : std::min(*width, w);
          return Size{used, 17};
        });
        rows.back()->insertChild(*texts.back(), static_cast<size_t>(c));
      }
    }
  }
};

void BM_FullLayout(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto list = std::make_unique<List>(1000, static_cast<int>(state.range(0)));
    state.ResumeTiming();
    calculateLayout(list->root, 390, 844);
    benchmark::DoNotOptimize(list->rows.back()->frame());
    state.PauseTiming();
    list.reset();
    state.ResumeTiming();
  }
  state.counters["nodes"] = static_cast<double>(1001 + 1000 * state.range(0));
}

void BM_RelayoutAfterOneTextWidth(benchmark::State& state) {
  List list(1000, static_cast<int>(state.range(0)));
  calculateLayout(list.root, 390, 844);
  size_t changed = list.texts.size() / 2;
  layoutStatsForTesting() = {};
  for (auto _ : state) {
    list.widths[changed] = list.widths[changed] == 40 ? 41 : 40;
    list.texts[changed]->markDirty();
    calculateLayout(list.root, 390, 844);
    benchmark::DoNotOptimize(list.texts[changed]->frame());
  }
  state.counters["laidOut"] = benchmark::Counter(static_cast<double>(layoutStatsForTesting().nodesLaidOut),
                                                 benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_FullLayout)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelayoutAfterOneTextWidth)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
