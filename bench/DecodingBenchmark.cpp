// Decoding the snapshot file: from bytes in memory, and from the file on
// disk as a consumer reads it (readClipboardSnapshotFile).
//
//   build/default/bench/decoding_benchmark --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchmarkShapes.h"
#include "ClipboardSnapshotFile.h"
#include "plist/PropertyListEncoder.h"

namespace vesk {
namespace {

// Shares its name with the bench function it calls, but gives the encoded file instead of the
// response.
Bytes oneRepresentationOf256MiB() { return platform::PropertyListEncoder().encode(bench::oneRepresentationOf256MiB()); }

Bytes tenThousandItemsOfTenSmallRepresentations() {
  return platform::PropertyListEncoder().encode(bench::tenThousandItemsOfTenSmallRepresentations());
}

// Only decoding and freeing the response are timed, because the caller has encoded the file before
// the loop starts.
void decodeAndReport(benchmark::State& state, const Bytes& file) {
  for (auto _ : state) {
    ClipboardSnapshotHelperResponse response = decodeClipboardSnapshot(file);
    // Reading through the optional without a test relies on both shapes being successes. Handing
    // the pointer to the library keeps the compiler from dropping the decoding as unused work.
    benchmark::DoNotOptimize(response.snapshot->items.data());
    benchmark::ClobberMemory();
  }
  // Throughput counts the encoded file's bytes, so names and bookkeeping are included and not just
  // payload.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}

// The file is written once to a private directory and read back each time
// (from the page cache, as a consumer reading a fresh snapshot would).
void readAndReport(benchmark::State& state, const Bytes& file) {
  // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char directory[] = "/tmp/vesk-decoding-benchmark.XXXXXX";
  if (::mkdtemp(directory) == nullptr) {
    state.SkipWithError("cannot make a directory");
    return;
  }
  const std::string path = std::string(directory) + "/snapshot.plist";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), out);
  // Closing flushes the buffered bytes, so it has to come before the first timed read.
  std::fclose(out);
  for (auto _ : state) {
    ClipboardSnapshotHelperResponse response = readClipboardSnapshotFile(path);
    benchmark::DoNotOptimize(response.snapshot->items.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
  // The file goes first, because rmdir removes only an empty directory.
  std::remove(path.c_str());
  ::rmdir(directory);
}

// The encoded file is a temporary that lives until decodeAndReport returns, so the reference stays
// valid through the whole loop.
void DecodeOneRepresentationOf256MiB(benchmark::State& state) { decodeAndReport(state, oneRepresentationOf256MiB()); }
void DecodeTenThousandItemsOfTenSmallRepresentations(benchmark::State& state) {
  decodeAndReport(state, tenThousandItemsOfTenSmallRepresentations());
}
void ReadFileOfOneRepresentationOf256MiB(benchmark::State& state) { readAndReport(state, oneRepresentationOf256MiB()); }
void ReadFileOfTenThousandItemsOfTenSmallRepresentations(benchmark::State& state) {
  readAndReport(state, tenThousandItemsOfTenSmallRepresentations());
}

// With repetitions, "min" adds a row that holds the fastest one beside the library's own
// statistics.
BENCHMARK(DecodeOneRepresentationOf256MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", bench::fastest);
BENCHMARK(DecodeTenThousandItemsOfTenSmallRepresentations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", bench::fastest);
// Wall-clock time also counts any wait for the file, which CPU time would leave out.
BENCHMARK(ReadFileOfOneRepresentationOf256MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", bench::fastest);
BENCHMARK(ReadFileOfTenThousandItemsOfTenSmallRepresentations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", bench::fastest);

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();
