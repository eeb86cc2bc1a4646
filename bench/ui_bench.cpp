// The view tree headless: a commit of 1,000 rows (a View holding a Text and
// its RawText) checked, applied and laid out from scratch; and the relayout
// after one leaf's width changes in such a tree, with the count of nodes the
// engine laid out again (it should be the changed row's, not the tree's).

#include <benchmark/benchmark.h>

#include <string>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "layout/flex_layout.h"
#include "ui/text_layout.h"
#include "ui/view_tree.h"

namespace {

namespace json = boost::json;
using quorin::ui::TextMeasurer;
using quorin::ui::ViewTree;

constexpr int64_t kRows = 1000;

// Row r is the row View 2 + 4r holding a fixed-width box (+1) and a Text
// (+2) whose RawText is +3.
json::array rowsCommit(int64_t rows = kRows) {
  json::array ops;
  for (int64_t row = 0; row < rows; ++row) {
    int64_t tag = 2 + row * 4;
    ops.push_back(json::array{"create", tag, "View", json::object{{"flexDirection", "row"}, {"padding", 4}}});
    ops.push_back(json::array{"create", tag + 1, "View", json::object{{"width", 20}, {"height", 20}}});
    ops.push_back(json::array{"create", tag + 2, "Text", json::object{{"fontSize", 14}, {"flex", 1}}});
    ops.push_back(json::array{"create", tag + 3, "RawText", json::object{{"text", "Row " + std::to_string(row) + " of the list"}}});
    ops.push_back(json::array{"insert", tag + 2, tag + 3, nullptr});
    ops.push_back(json::array{"insert", tag, tag + 1, nullptr});
    ops.push_back(json::array{"insert", tag, tag + 2, nullptr});
    ops.push_back(json::array{"insert", 1, tag, nullptr});
  }
  return ops;
}

void BM_Commit1000Rows(benchmark::State& state) {
  TextMeasurer measurer;
  const json::array ops = rowsCommit();
  for (auto _ : state) {
    ViewTree tree(1, {390, 844}, nullptr, measurer);
    quorin::Status status = tree.commit(ops);
    if (!status.ok()) state.SkipWithError(status.error().localizedDescription.c_str());
    benchmark::DoNotOptimize(tree.root().frame);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Commit1000Rows)->Unit(benchmark::kMillisecond);

// The same for N rows (4N nodes: 2,500 rows are 10,000), the side by side of
// bench/chromium_rows.sh, with the text measurements a full layout makes.
void BM_CommitRows(benchmark::State& state) {
  TextMeasurer measurer;
  const json::array ops = rowsCommit(state.range(0));
  quorin::layout::LayoutStats& stats = quorin::layout::layoutStatsForTesting();
  uint64_t measured = 0;
  for (auto _ : state) {
    const uint64_t before = stats.measureCalls;
    ViewTree tree(1, {390, 844}, nullptr, measurer);
    quorin::Status status = tree.commit(ops);
    if (!status.ok()) state.SkipWithError(status.error().localizedDescription.c_str());
    benchmark::DoNotOptimize(tree.root().frame);
    measured += stats.measureCalls - before;
  }
  state.counters["measureCalls"] =
      benchmark::Counter(static_cast<double>(measured), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CommitRows)->ArgName("rows")->Arg(1000)->Arg(2500)->Unit(benchmark::kMillisecond);

void BM_RelayoutAfterOneLeafWidth(benchmark::State& state) {
  TextMeasurer measurer;
  ViewTree tree(1, {390, 844}, nullptr, measurer);
  if (!tree.commit(rowsCommit()).ok()) state.SkipWithError("the rows were refused");
  const int64_t box = 2 + (kRows / 2) * 4 + 1;  // a middle row's box
  json::array wide{json::array{"update", box, json::object{{"width", 40}}}};
  json::array narrow{json::array{"update", box, json::object{{"width", 20}}}};
  bool flip = false;
  quorin::layout::LayoutStats& stats = quorin::layout::layoutStatsForTesting();
  uint64_t laidOut = 0, measured = 0;
  for (auto _ : state) {
    const quorin::layout::LayoutStats before = stats;
    quorin::Status status = tree.commit((flip = !flip) ? wide : narrow);
    if (!status.ok()) state.SkipWithError(status.error().localizedDescription.c_str());
    laidOut += stats.nodesLaidOut - before.nodesLaidOut;
    measured += stats.measureCalls - before.measureCalls;
  }
  state.counters["nodesLaidOut"] = benchmark::Counter(static_cast<double>(laidOut), benchmark::Counter::kAvgIterations);
  state.counters["measureCalls"] = benchmark::Counter(static_cast<double>(measured), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RelayoutAfterOneLeafWidth)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
