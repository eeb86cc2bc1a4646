// URL parsing time against input length: the parser must stay linear on
// long inputs (long paths, many dot segments, long queries, long hosts,
// many '@'), whatever a script passes it. Google Benchmark fits the
// complexity; "(1)" or "N" are expected, never "N^2".

#include <benchmark/benchmark.h>

#include <string>

#include "web/form_urlencoded.h"
#include "web/text_codec.h"
#include "web/url.h"

namespace {

std::string repeat(std::string_view piece, int64_t times) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(times));
  for (int64_t i = 0; i < times; ++i) out += piece;
  return out;
}

void parse(benchmark::State& state, const std::string& input) {
  for (auto _ : state) benchmark::DoNotOptimize(quorin::web::parseUrl(input));
  state.SetComplexityN(static_cast<int64_t>(input.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_ParseLongPath(benchmark::State& state) { parse(state, "https://example.com/" + repeat("seg%20x/", state.range(0))); }
void BM_ParseDotSegments(benchmark::State& state) { parse(state, "https://example.com/" + repeat("a/../", state.range(0))); }
void BM_ParseLongQuery(benchmark::State& state) { parse(state, "https://example.com/?" + repeat("k=v\xC3\xA9&", state.range(0))); }
void BM_ParseAtSigns(benchmark::State& state) { parse(state, "https://" + repeat("u@", state.range(0)) + "h/"); }
void BM_ParseLongAsciiHost(benchmark::State& state) { parse(state, "https://" + repeat("label.", state.range(0)) + "com/"); }
void BM_ParseLongUnicodeHost(benchmark::State& state) { parse(state, "https://" + repeat("\xC3\xA9t\xC3\xA9.", state.range(0)) + "com/"); }

void BM_SearchParamsSort(benchmark::State& state) {
  std::string query;
  for (int64_t i = state.range(0); i > 0; --i) query += "k" + std::to_string(i % 997) + "=v&";
  for (auto _ : state) {
    quorin::web::SearchParams params(query);
    params.sort();
    benchmark::DoNotOptimize(params.toString());
  }
  state.SetComplexityN(state.range(0));
}

void BM_DecodeUtf8(benchmark::State& state) {
  const std::string text = repeat("abc\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", state.range(0));
  for (auto _ : state) {
    quorin::web::Utf8TextDecoder decoder({});
    benchmark::DoNotOptimize(decoder.decode(text, false));
  }
  state.SetComplexityN(static_cast<int64_t>(text.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

constexpr int64_t kSmall = 1 << 8;
constexpr int64_t kLarge = 1 << 16;

BENCHMARK(BM_ParseLongPath)->RangeMultiplier(16)->Range(kSmall, kLarge)->Complexity();
BENCHMARK(BM_ParseDotSegments)->RangeMultiplier(16)->Range(kSmall, kLarge)->Complexity();
BENCHMARK(BM_ParseLongQuery)->RangeMultiplier(16)->Range(kSmall, kLarge)->Complexity();
BENCHMARK(BM_ParseAtSigns)->RangeMultiplier(16)->Range(kSmall, kLarge)->Complexity();
BENCHMARK(BM_ParseLongAsciiHost)->RangeMultiplier(16)->Range(kSmall, kLarge)->Complexity();
BENCHMARK(BM_ParseLongUnicodeHost)->RangeMultiplier(16)->Range(kSmall, kLarge)->Complexity();
BENCHMARK(BM_SearchParamsSort)->RangeMultiplier(16)->Range(kSmall, kLarge)->Complexity();
BENCHMARK(BM_DecodeUtf8)->RangeMultiplier(16)->Range(kSmall, kLarge)->Complexity();

}  // namespace

BENCHMARK_MAIN();
