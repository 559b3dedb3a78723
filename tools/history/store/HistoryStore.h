#pragma once

// Writing the clipboard history: what the keeper records and what
// clipboard-snapshot-history changes. Each distinct byte string is stored
// once, keyed by its SHA-256; an entry is one captured item, its types in
// the owner's order, each naming the bytes it holds. A copy equal in every
// type and byte to an entry moves that entry to the top. Every change is one
// transaction: a writer killed at any point loses at most the change it was
// making. Reading is ClipboardHistoryReader's (ClipboardHistory.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ClipboardHistory.h"
#include "ClipboardSnapshotWire.h"

namespace vesk::history {

// What the history keeps; pinned entries are never evicted.
struct Retention {
  std::int64_t maxEntries = 1000;
  std::int64_t maxBytes = std::int64_t{256} << 20;  // of distinct stored bytes
  std::optional<std::chrono::seconds> maxAge;       // none: no entry is too old
};

struct Recorded {
  std::int64_t id = 0;
  bool added = false;  // false: an equal entry was moved to the top
};

class HistoryStore {
 public:
  // Opens the history at `path` for writing, making it (directory 0700, file
  // 0600) when there is none, and bringing an older schema up to date.
  // Raises ClipboardHistoryError: unreadable, notHistory, newerSchema,
  // corrupt, busy, full.
  explicit HistoryStore(const std::string& path);
  // The same, giving up waiting for another program's lock (busy) as soon
  // as `giveUp` is set, from any thread; it must outlive the store.
  HistoryStore(const std::string& path, const std::atomic<bool>& giveUp);
  ~HistoryStore();
  HistoryStore(HistoryStore&&) noexcept;
  HistoryStore& operator=(HistoryStore&&) noexcept;

  // Records one item copied at `copiedAt` (milliseconds since the epoch) on
  // `selection`, then evicts what `retention` no longer keeps. An item
  // without types is not recorded (nullopt).
  std::optional<Recorded> record(const ClipboardSnapshotWire::Item& item, std::string_view selection,
                                 std::int64_t copiedAt, const Retention& retention);
  // Evicts, oldest first and never a pinned entry, what `retention` no
  // longer keeps at `now`, and the bytes no entry uses any more; the number
  // of entries evicted.
  std::int64_t evict(const Retention& retention, std::int64_t now);

  // Whether there was such an entry.
  bool setPinned(std::int64_t id, bool pinned);
  // The number of entries removed (ids without an entry are skipped).
  std::int64_t remove(std::span<const std::int64_t> ids);
  // Removes every entry, or every one not pinned; the number removed.
  std::int64_t clear(bool pinnedToo);

  // Reading, on the same connection.
  const ClipboardHistoryReader& reader() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Now, in milliseconds since the epoch.
std::int64_t nowMilliseconds();

}  // namespace vesk::history
