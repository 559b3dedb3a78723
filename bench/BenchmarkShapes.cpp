/*
 * Builds the two benchmark responses wholly in memory. Each builder fills a vector of items and
 * moves it into responseOf, which adds up the type and byte counts from the items themselves and
 * wraps the result as a success without a failure.
 */
#include "BenchmarkShapes.h"

#include <array>
#include <string>

namespace vesk::bench {
namespace {

using Item = ClipboardSnapshotWire::Item;

ClipboardSnapshotHelperResponse responseOf(std::vector<Item> items) {
  ClipboardSnapshotWire snapshot;
  snapshot.sourceChangeCount = 1;
  for (const Item& item : items) {
    snapshot.typeCount += static_cast<std::int64_t>(item.representations.size());
    for (const auto& r : item.representations) snapshot.byteCount += static_cast<std::int64_t>(r.data.size());
  }
  // The loop above must come first, since the move leaves nothing in items to count.
  snapshot.items = std::move(items);
  return {std::move(snapshot), std::nullopt};
}

}  // namespace

ClipboardSnapshotHelperResponse oneRepresentationOf256MiB() {
  Item item;
  item.representations.push_back({"public.tiff", Bytes(std::size_t{256} << 20, 0x5A)});
  std::vector<Item> items;
  items.push_back(std::move(item));
  return responseOf(std::move(items));
}

ClipboardSnapshotHelperResponse tenThousandItemsOfTenSmallRepresentations() {
  const std::array<std::string, 10> types{
      "public.utf8-plain-text", "public.html",   "public.rtf",    "public.png",    "public.url",
      "public.file-url",        "com.example.a", "com.example.b", "com.example.c", "com.example.d"};
  std::vector<Item> items(10000);
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = 0; j < types.size(); ++j) {
      Bytes data(16);
      for (int k = 0; k < 8; ++k) {
        // Bytes 0 to 7 hold i and bytes 8 to 15 hold j, most significant byte first. For i = 258
        // the first half ends in 1, 2, so no two payloads are equal.
        data[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(i >> (56 - 8 * k));
        data[static_cast<std::size_t>(8 + k)] = static_cast<std::uint8_t>(j >> (56 - 8 * k));
      }
      items[i].representations.push_back({types[j], std::move(data)});
    }
  }
  return responseOf(std::move(items));
}

}  // namespace vesk::bench
