// Decoding the snapshot file: from bytes in memory, and from the file on
// disk as a consumer reads it (readClipboardSnapshotFile).
//
//   build/default/bench/decoding_benchmark --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ClipboardSnapshotFile.h"
#include "plist/PropertyListEncoder.h"

namespace vesk {
namespace {

using Item = ClipboardSnapshotWire::Item;

ClipboardSnapshotHelperResponse responseOf(std::vector<Item> items) {
  ClipboardSnapshotWire snapshot;
  snapshot.sourceChangeCount = 1;
  for (const Item& item : items) {
    snapshot.typeCount += static_cast<std::int64_t>(item.representations.size());
    for (const auto& r : item.representations) snapshot.byteCount += static_cast<std::int64_t>(r.data.size());
  }
  snapshot.items = std::move(items);
  return {std::move(snapshot), std::nullopt};
}

Bytes oneRepresentationOf256MiB() {
  Item item;
  item.representations.push_back({"public.tiff", Bytes(std::size_t{256} << 20, 0x5A)});
  return platform::PropertyListEncoder().encode(responseOf({std::move(item)}));
}

Bytes tenThousandItemsOfTenSmallRepresentations() {
  const std::array<std::string, 10> types{
      "public.utf8-plain-text", "public.html",   "public.rtf",    "public.png",    "public.url",
      "public.file-url",        "com.example.a", "com.example.b", "com.example.c", "com.example.d"};
  std::vector<Item> items(10000);
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = 0; j < types.size(); ++j) {
      items[i].representations.push_back({types[j], Bytes(16, static_cast<std::uint8_t>(i + j))});
    }
  }
  return platform::PropertyListEncoder().encode(responseOf(std::move(items)));
}

void decodeAndReport(benchmark::State& state, const Bytes& file) {
  for (auto _ : state) {
    ClipboardSnapshotHelperResponse response = decodeClipboardSnapshot(file);
    benchmark::DoNotOptimize(response.snapshot->items.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}

// The file is written once to a private directory and read back each time
// (from the page cache, as a consumer reading a fresh snapshot would).
void readAndReport(benchmark::State& state, const Bytes& file) {
  char directory[] = "/tmp/vesk-decoding-benchmark.XXXXXX";
  if (::mkdtemp(directory) == nullptr) {
    state.SkipWithError("cannot make a directory");
    return;
  }
  const std::string path = std::string(directory) + "/snapshot.plist";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);
  for (auto _ : state) {
    ClipboardSnapshotHelperResponse response = readClipboardSnapshotFile(path);
    benchmark::DoNotOptimize(response.snapshot->items.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
  std::remove(path.c_str());
  ::rmdir(directory);
}

void DecodeOneRepresentationOf256MiB(benchmark::State& state) {
  decodeAndReport(state, oneRepresentationOf256MiB());
}
void DecodeTenThousandItemsOfTenSmallRepresentations(benchmark::State& state) {
  decodeAndReport(state, tenThousandItemsOfTenSmallRepresentations());
}
void ReadFileOfOneRepresentationOf256MiB(benchmark::State& state) { readAndReport(state, oneRepresentationOf256MiB()); }
void ReadFileOfTenThousandItemsOfTenSmallRepresentations(benchmark::State& state) {
  readAndReport(state, tenThousandItemsOfTenSmallRepresentations());
}

// The fastest repetition: on a shared machine the others mostly measure the neighbours.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

BENCHMARK(DecodeOneRepresentationOf256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(DecodeTenThousandItemsOfTenSmallRepresentations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);
BENCHMARK(ReadFileOfOneRepresentationOf256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(ReadFileOfTenThousandItemsOfTenSmallRepresentations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();
