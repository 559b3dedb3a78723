// Encoding a response into the whole snapshot file in memory.
//
//   build/default/bench/encoding_benchmark --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include "BenchmarkShapes.h"
#include "plist/PropertyListEncoder.h"

namespace vesk {
namespace {

// The response is built before the call and only read here, so each pass encodes the same input.
// Freeing the encoded buffer at the end of a pass is timed too.
void encodeAndReport(benchmark::State& state, const ClipboardSnapshotHelperResponse& response) {
  // Lives outside the loop because the buffer is gone after each pass; the last size serves for
  // the total, as the input does not change.
  std::size_t fileSize = 0;
  for (auto _ : state) {
    Bytes file = platform::PropertyListEncoder().encode(response);
    fileSize = file.size();
    benchmark::DoNotOptimize(file.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fileSize));
  // A plain counter is reported as it stands, not divided by time or iterations.
  state.counters["fileBytes"] = static_cast<double>(fileSize);
}

void OneRepresentationOf256MiB(benchmark::State& state) { encodeAndReport(state, bench::oneRepresentationOf256MiB()); }
void TenThousandItemsOfTenSmallRepresentations(benchmark::State& state) {
  encodeAndReport(state, bench::tenThousandItemsOfTenSmallRepresentations());
}

BENCHMARK(OneRepresentationOf256MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", bench::fastest);
BENCHMARK(TenThousandItemsOfTenSmallRepresentations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", bench::fastest);

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();
