// Encoding a response into the whole snapshot file in memory.
//
//   build/default/bench/encoding_benchmark --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <string>

#include "ClipboardSnapshotHelperResponse.h"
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

void encodeAndReport(benchmark::State& state, const ClipboardSnapshotHelperResponse& response) {
  std::size_t fileSize = 0;
  for (auto _ : state) {
    Bytes file = platform::PropertyListEncoder().encode(response);
    fileSize = file.size();
    benchmark::DoNotOptimize(file.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fileSize));
  state.counters["fileBytes"] = static_cast<double>(fileSize);
}

// One item holding one 256 MiB representation.
void OneRepresentationOf256MiB(benchmark::State& state) {
  Item item;
  item.representations.push_back({"public.tiff", Bytes(std::size_t{256} << 20, 0x5A)});
  encodeAndReport(state, responseOf({std::move(item)}));
}

// 10,000 items of 10 representations of 16 bytes; the ten type names repeat
// in every item, as they do on a real clipboard.
void TenThousandItemsOfTenSmallRepresentations(benchmark::State& state) {
  const std::array<std::string, 10> types{
      "public.utf8-plain-text", "public.html",   "public.rtf",    "public.png",    "public.url",
      "public.file-url",        "com.example.a", "com.example.b", "com.example.c", "com.example.d"};
  std::vector<Item> items(10000);
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = 0; j < types.size(); ++j) {
      items[i].representations.push_back({types[j], Bytes(16, static_cast<std::uint8_t>(i + j))});
    }
  }
  encodeAndReport(state, responseOf(std::move(items)));
}

// The fastest repetition: on a shared machine the others mostly measure the neighbours.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

BENCHMARK(OneRepresentationOf256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(TenThousandItemsOfTenSmallRepresentations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();
