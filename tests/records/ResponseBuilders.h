#pragma once

// Short ways to write the responses the record tests feed the encoder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ClipboardSnapshotHelperResponse.h"

namespace vesk::testing {

using Representation = ClipboardSnapshotWire::Item::Representation;
using Item = ClipboardSnapshotWire::Item;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A snapshot whose counts agree with its items, as the reader would make it.
inline ClipboardSnapshotHelperResponse snapshotOf(std::vector<Item> items, std::int64_t changeCount = 7) {
  ClipboardSnapshotWire snapshot;
  snapshot.sourceChangeCount = changeCount;
  for (const Item& item : items) {
    snapshot.typeCount += static_cast<std::int64_t>(item.representations.size());
    for (const Representation& r : item.representations) snapshot.byteCount += static_cast<std::int64_t>(r.data.size());
  }
  snapshot.items = std::move(items);
  return {std::move(snapshot), std::nullopt};
}

inline ClipboardSnapshotHelperResponse failureOf(std::string_view code) { return {std::nullopt, std::string(code)}; }

// `count` items of `perItem` representations, each type distinct, data the
// type's own bytes.
inline std::vector<Item> manyItems(std::size_t count, std::size_t perItem) {
  std::vector<Item> items(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < perItem; ++j) {
      std::string type = "t";
      type.append(std::to_string(i)).append(".").append(std::to_string(j));
      items[i].representations.push_back({type, bytesOf(type)});
    }
  }
  return items;
}

}  // namespace vesk::testing
