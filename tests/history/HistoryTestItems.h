#pragma once

// What the history's tests record: items built from (type, bytes) pairs,
// and a retention that keeps everything they record.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ClipboardSnapshotWire.h"
#include "HistoryStore.h"

namespace vesk::history::test {

using Item = ClipboardSnapshotWire::Item;

inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The types in this order, each with its bytes.
inline Item item(std::vector<std::pair<std::string, Bytes>> types) {
  Item made;
  for (auto& [type, data] : types) made.representations.push_back({type, std::move(data)});
  return made;
}

// No entry evicted by any test's count or size.
inline Retention keepAll() {
  Retention retention;
  retention.maxEntries = 1'000'000;
  retention.maxBytes = std::int64_t{1} << 40;
  return retention;
}

}  // namespace vesk::history::test
