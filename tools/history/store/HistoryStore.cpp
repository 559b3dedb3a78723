/*
 * Records clipboard items in an SQLite database, storing equal bytes once and counting how many
 * entry slots use them. The public methods that change something each open a WriteTransaction,
 * work through State's helpers and commit; an exception or early return before that rolls
 * everything back. The helpers begin no transaction themselves, so those that write must run
 * inside one. record finds or inserts the contents, builds a layout of type and content ids, then
 * moves an equal entry or adds a new one, and evicts last. Rows in entry_text are keyed by the
 * entry's copied_at, so both must change together.
 */
#include "HistoryStore.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_map>
#include <utility>
#include <vector>

#include "HistoryDatabase.h"

namespace vesk::history {

namespace {

using history_db::Slot;
using history_db::Statement;
using State = ClipboardHistoryReader::State;

// The first 64 bits of the bytes' SHA-256, as the index keys contents by.
std::int64_t digestOf(std::span<const std::uint8_t> bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), bytes.data());
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&context, digest.size(), digest.data());
  std::uint64_t key = 0;
  // The first byte ends up highest: digest bytes 01 02 ... 08 give 0x0102030405060708. With a
  // first byte of 0x80 or more the signed result is negative, which SQLite's 64-bit integers hold
  // just as well.
  for (std::size_t i = 0; i < 8; ++i) key = (key << 8) | digest[i];
  return static_cast<std::int64_t>(key);
}

// One change, all of it or none: what a writer killed in the middle leaves
// is rolled back by the next opening. Begun as a writer at once, so that two
// writers wait for each other instead of failing on an upgrade.
class WriteTransaction {
 public:
  explicit WriteTransaction(const State& state) : state_(state) { state.execute("BEGIN IMMEDIATE"); }
  ~WriteTransaction() {
    // Reached without a commit after an exception or an early return, or when COMMIT itself threw.
    // Errors are ignored, as a destructor must not throw.
    if (!committed_) sqlite3_exec(state_.db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void commit() {
    state_.execute("COMMIT");
    committed_ = true;
  }

 private:
  const State& state_;
  bool committed_ = false;
};

}  // namespace

struct HistoryStore::State {
  State(const std::string& path, const std::atomic<bool>* giveUp)
      : reader(std::make_unique<ClipboardHistoryReader::State>(path, true, giveUp)) {}

  ClipboardHistoryReader reader;
  std::unordered_map<std::string, std::int64_t> typeIds;

  const ClipboardHistoryReader::State& db() const { return reader.state(); }
  Statement statement(std::string_view sql) const { return Statement(db().db, sql, db().path); }
  std::int64_t typeId(const std::string& name);
  std::int64_t tally(std::string_view name) const;
  // Removes one entry, its text from the index and the bytes no other entry
  // uses; inside a transaction.
  void removeEntry(std::int64_t id);
  std::int64_t evict(const Retention& retention, std::int64_t now);
  void writeBytes(std::int64_t content, std::span<const std::uint8_t> bytes) const;
  bool sameBytes(std::int64_t content, std::span<const std::uint8_t> bytes) const;
  // Gives the space of removed bytes back to the file system once it is a
  // good part of the file; a little free space stays for the next copies.
  void reclaim() const;
};

void HistoryStore::State::writeBytes(std::int64_t content, std::span<const std::uint8_t> bytes) const {
  if (bytes.empty()) return;
  sqlite3_blob* blob = nullptr;
  // A blob handle cannot change a value's length, so the row must already hold a zeroblob of
  // exactly bytes.size(). Pieces are 1 MiB: 2.5 MiB goes out as two full pieces and one of half a
  // MiB.
  int code = sqlite3_blob_open(db().db, "main", "content_bytes", "bytes", content, 1, &blob);
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  for (std::size_t at = 0; code == SQLITE_OK && at < bytes.size(); at += kPiece) {
    const std::size_t length = std::min(kPiece, bytes.size() - at);
    code = sqlite3_blob_write(blob, bytes.data() + at, static_cast<int>(length), static_cast<int>(at));
  }
  sqlite3_blob_close(blob);
  if (code != SQLITE_OK) history_db::raise(db().db, code, "record in the clipboard history", db().path);
}

bool HistoryStore::State::sameBytes(std::int64_t content, std::span<const std::uint8_t> bytes) const {
  if (bytes.size() <= history_db::kInlineBytes) {
    // Asking for one byte more than the inline limit makes a longer stored content come back
    // longer than any input of this branch, so its beginning alone cannot pass for a match.
    const std::vector<std::uint8_t> held = db().contentStart(content, history_db::kInlineBytes + 1);
    return std::equal(held.begin(), held.end(), bytes.begin(), bytes.end());
  }
  sqlite3_blob* blob = nullptr;
  int code = sqlite3_blob_open(db().db, "main", "content_bytes", "bytes", content, 0, &blob);
  bool same = code == SQLITE_OK && static_cast<std::size_t>(sqlite3_blob_bytes(blob)) == bytes.size();
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<std::uint8_t> piece(std::min(kPiece, bytes.size()));
  for (std::size_t at = 0; same && at < bytes.size(); at += kPiece) {
    const std::size_t length = std::min(kPiece, bytes.size() - at);
    code = sqlite3_blob_read(blob, piece.data(), static_cast<int>(length), static_cast<int>(at));
    same = code == SQLITE_OK && std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(length),
                                           bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  sqlite3_blob_close(blob);
  // SQLITE_ERROR is what opening a blob gives when the row does not exist, and counts as different
  // bytes; the mask drops SQLite's extended code. Other failures, such as a read error, are raised
  // instead of being taken for a mismatch.
  if (code != SQLITE_OK && (code & 0xFF) != SQLITE_ERROR) {
    history_db::raise(db().db, code, "read the clipboard history", db().path);
  }
  return same;
}

void HistoryStore::State::reclaim() const {
  Statement free = statement("PRAGMA freelist_count");
  Statement pages = statement("PRAGMA page_count");
  const std::int64_t freePages = free.step() ? free.integer(0) : 0;
  const std::int64_t allPages = pages.step() ? pages.integer(0) : 0;
  // Both tests must hold: 300 free of 1000 pages passes, as 1200 >= 1000, while 300 of 2000 or 100
  // of 200 does not.
  if (freePages >= 256 && freePages * 4 >= allPages) db().execute("PRAGMA incremental_vacuum");
}

std::int64_t HistoryStore::State::typeId(const std::string& name) {
  if (const auto known = typeIds.find(name); known != typeIds.end()) return known->second;
  // Inserting first and selecting afterwards gives the id whether or not the name existed, since a
  // conflict inserts no row to take an id from.
  Statement insert = statement("INSERT INTO name(text) VALUES (?) ON CONFLICT(text) DO NOTHING");
  insert.bind(1, name).run();
  Statement select = statement("SELECT id FROM name WHERE text = ?");
  select.bind(1, name);
  select.step();
  const std::int64_t id = select.integer(0);
  // Not cached until committed: a rolled-back type is gone again.
  return id;
}

// A missing row reads as 0. evict and clear rely on the value following deletions at once, within
// the same transaction.
std::int64_t HistoryStore::State::tally(std::string_view name) const {
  Statement select = statement("SELECT value FROM tally WHERE name = ?");
  select.bind(1, name);
  return select.step() ? select.integer(0) : 0;
}

void HistoryStore::State::removeEntry(std::int64_t id) {
  Statement layout = statement("SELECT layout, copied_at FROM entry WHERE id = ?");
  layout.bind(1, id);
  if (!layout.step()) return;
  const std::span<const std::uint8_t> encoded = layout.blob(0);
  const std::int64_t copiedAt = layout.integer(1);
  const std::optional<std::vector<Slot>> slots = history_db::decodeLayout(encoded);
  if (!slots) {
    throw ClipboardHistoryError(
        ClipboardHistoryError::Kind::corrupt,
        db().path + ": the clipboard history is damaged (entry " + std::to_string(id) + "'s types cannot be read)");
  }
  // The index forgets exactly what it was given for this entry, which the
  // bytes still tell until they go.
  const std::string text = db().indexedText(*slots);
  if (!text.empty()) {
    Statement forget = statement("INSERT INTO entry_text(entry_text, rowid, text) VALUES ('delete', ?, ?)");
    forget.bind(1, copiedAt).bind(2, text).run();
  }
  Statement remove = statement("DELETE FROM entry WHERE id = ?");
  remove.bind(1, id).run();
  // One release per slot mirrors one use per slot in record: a content named by two types of the
  // entry goes from 2 to 1 and then to 0, and only then is dropped.
  Statement release = statement("UPDATE content SET uses = uses - 1 WHERE id = ?");
  Statement drop = statement("DELETE FROM content WHERE id = ? AND uses <= 0");
  for (const Slot& slot : *slots) {
    release.reset().bind(1, slot.content).run();
    drop.reset().bind(1, slot.content).run();
  }
}

std::int64_t HistoryStore::State::evict(const Retention& retention, std::int64_t now) {
  std::vector<std::int64_t> doomed;
  const auto collect = [&](Statement& select) {
    while (select.step()) doomed.push_back(select.integer(0));
  };
  if (retention.maxAge) {
    // The comparison is strict: at 100000 with a limit of 30 s the bound is 70000, so an entry
    // from 70000 stays and one from 69999 goes.
    const std::int64_t oldest = now - std::chrono::duration_cast<std::chrono::milliseconds>(*retention.maxAge).count();
    Statement select = statement("SELECT id FROM entry WHERE pinned = 0 AND copied_at < ? ORDER BY copied_at");
    select.bind(1, oldest);
    collect(select);
  }
  // With 1005 entries, 3 of them too old, and a limit of 1000, the excess is 2, and the query
  // skips the 3 already chosen to take the fourth and fifth oldest unpinned. Too few unpinned
  // entries just yield fewer ids.
  const std::int64_t excess = tally("entries") - static_cast<std::int64_t>(doomed.size()) - retention.maxEntries;
  if (excess > 0) {
    Statement select = statement("SELECT id FROM entry WHERE pinned = 0 ORDER BY copied_at LIMIT ? OFFSET ?");
    select.bind(1, excess).bind(2, static_cast<std::int64_t>(doomed.size()));
    // The age's choice is the oldest unpinned entries too: the ones after it
    // are the next oldest.
    collect(select);
  }
  for (const std::int64_t id : doomed) removeEntry(id);
  std::int64_t evicted = static_cast<std::int64_t>(doomed.size());
  // Bytes last: entries may share them, so each removal is weighed again.
  Statement oldest = statement("SELECT id FROM entry WHERE pinned = 0 ORDER BY copied_at LIMIT 1");
  // Removing an entry whose bytes another still uses frees nothing, so the tally is read again
  // each round. When only pinned entries remain the loop stops, even above the limit.
  while (tally("bytes") > retention.maxBytes) {
    oldest.reset();
    if (!oldest.step()) break;
    const std::int64_t id = oldest.integer(0);
    oldest.reset();
    removeEntry(id);
    ++evicted;
  }
  if (evicted > 0) reclaim();
  return evicted;
}

HistoryStore::HistoryStore(const std::string& path) : state_(std::make_unique<State>(path, nullptr)) {}
HistoryStore::HistoryStore(const std::string& path, const std::atomic<bool>& giveUp)
    : state_(std::make_unique<State>(path, &giveUp)) {}
HistoryStore::~HistoryStore() = default;
HistoryStore::HistoryStore(HistoryStore&&) noexcept = default;
HistoryStore& HistoryStore::operator=(HistoryStore&&) noexcept = default;

const ClipboardHistoryReader& HistoryStore::reader() const { return state_->reader; }

// Returns nullopt for an item without types and also for one whose new bytes alone exceed
// retention.maxBytes; in both cases the database is left unchanged.
std::optional<Recorded> HistoryStore::record(const ClipboardSnapshotWire::Item& item, std::string_view selection,
                                             std::int64_t copiedAt, const Retention& retention) {
  if (item.representations.empty()) return std::nullopt;
  // A value of -1 reads the connection's limit without changing it. SQLite keeps that limit below
  // 2^31, which is why writeBytes can cast its offsets to int.
  const auto largest = static_cast<std::size_t>(sqlite3_limit(state_->db().db, SQLITE_LIMIT_LENGTH, -1));
  for (const auto& representation : item.representations) {
    if (representation.data.size() > largest) {
      throw ClipboardHistoryError(ClipboardHistoryError::Kind::full, state_->db().path + ": cannot record " +
                                                                         representation.type + " of " +
                                                                         std::to_string(representation.data.size()) +
                                                                         " bytes: the history holds at most " +
                                                                         std::to_string(largest) + " bytes per type");
    }
  }
  // Hashed before the lock is taken: a large item keeps no reader waiting.
  std::vector<std::int64_t> digests;
  digests.reserve(item.representations.size());
  for (const auto& representation : item.representations) digests.push_back(digestOf(representation.data));

  std::vector<std::pair<std::string, std::int64_t>> newTypes;  // and selections
  WriteTransaction transaction(state_->db());
  std::vector<Slot> slots;
  slots.reserve(item.representations.size());
  // Stays true only if each content was already stored. One new content means no existing entry
  // can be equal, so the search for one is skipped.
  bool allStored = true;
  std::int64_t newBytes = 0;
  Statement find = state_->statement("SELECT id, size FROM content WHERE digest = ?");
  // Larger bytes in a table of their own: counting a content's uses rewrites
  // its row, which must not mean rewriting a large payload.
  Statement insert = state_->statement("INSERT INTO content(digest, size, uses, bytes) VALUES (?, ?, 0, ?)");
  // Written in place in pieces: SQLite would otherwise build the whole row
  // in memory first, a second copy of a large payload.
  Statement insertBytes = state_->statement("INSERT INTO content_bytes(id, bytes) VALUES (?, zeroblob(?))");
  for (std::size_t i = 0; i < item.representations.size(); ++i) {
    const auto& representation = item.representations[i];
    const bool known = state_->typeIds.contains(representation.type);
    const std::int64_t type = state_->typeId(representation.type);
    if (!known) newTypes.emplace_back(representation.type, type);
    // Equal digests are taken for equal bytes only once the bytes are
    // compared: no two contents are ever confused.
    find.reset().bind(1, digests[i]);
    std::int64_t content = 0;
    while (content == 0 && find.step()) {
      if (find.integer(1) == static_cast<std::int64_t>(representation.data.size()) &&
          state_->sameBytes(find.integer(0), representation.data)) {
        content = find.integer(0);
      }
    }
    find.reset();
    // Rows inserted earlier in this loop are found too: text/plain and UTF8_STRING with the same 5
    // bytes share one content, and newBytes grows by 5, not 10.
    if (content == 0) {
      newBytes += static_cast<std::int64_t>(representation.data.size());
      // With a limit of 10, new contents of 4, 4 and 4 bytes pass at 4 and 8 and stop at 12;
      // leaving here rolls back the two already inserted.
      if (newBytes > retention.maxBytes) return std::nullopt;  // it would be evicted at once
      const bool inRow = representation.data.size() <= history_db::kInlineBytes;
      insert.reset().bind(1, digests[i]).bind(2, static_cast<std::int64_t>(representation.data.size()));
      if (inRow) {
        insert.bindBlob(3, representation.data);
      } else {
        insert.bindNull(3);
      }
      insert.run();
      // Taken before the insert into content_bytes, which would replace the last row id.
      content = sqlite3_last_insert_rowid(state_->db().db);
      if (!inRow) {
        insertBytes.reset().bind(1, content).bind(2, static_cast<std::int64_t>(representation.data.size())).run();
        state_->writeBytes(content, representation.data);
      }
      allStored = false;
    }
    slots.push_back({type, content});
  }
  // Equal bytes share one content id, so comparing layouts compares the types, their order and
  // their bytes without reading any payload.
  const std::vector<std::uint8_t> layout = history_db::encodeLayout(slots);
  // 32 bits are enough to find an equal entry among a million (a few dozen
  // pairs share one, and the lists are compared), and take half the room.
  const std::int64_t layoutDigest = static_cast<std::int32_t>(static_cast<std::uint64_t>(digestOf(layout)) >> 32);
  const bool knownSelection = state_->typeIds.contains(std::string(selection));
  const std::int64_t selectionId = state_->typeId(std::string(selection));
  if (!knownSelection) newTypes.emplace_back(selection, selectionId);

  // The newest entry is on top even when the clock says otherwise (two
  // copies in one millisecond, a clock set back).
  Statement newest = state_->statement("SELECT id, copied_at FROM entry ORDER BY copied_at DESC LIMIT 1");
  std::int64_t newestId = 0;
  std::int64_t newestTime = 0;
  std::int64_t time = copiedAt;
  if (newest.step()) {
    newestId = newest.integer(0);
    newestTime = newest.integer(1);
    // Newest at 5000 and a copy stamped 4990 gives 5001. Staying above each existing time also
    // keeps copied_at usable as the row id in entry_text.
    time = std::max(copiedAt, newestTime + 1);
  }
  newest.reset();

  Recorded recorded;
  std::optional<std::int64_t> existing;
  std::int64_t existingTime = 0;
  if (allStored) {
    Statement same = state_->statement("SELECT id, copied_at, layout FROM entry WHERE layout_digest = ?");
    same.bind(1, layoutDigest);
    while (!existing && same.step()) {
      const std::span<const std::uint8_t> other = same.blob(2);
      if (std::equal(other.begin(), other.end(), layout.begin(), layout.end())) {
        existing = same.integer(0);
        existingTime = same.integer(1);
      }
    }
  }
  if (existing) {
    recorded.id = *existing;
    // Already on top, the entry need not pass itself: copied again at 4990 with its own time 5000,
    // it stays at 5000 instead of creeping up by one each time.
    if (*existing == newestId) time = std::max(copiedAt, newestTime);
    // Only the time and selection change, so a pin survives the move, and the use counts stay, as
    // no new entry refers to the contents.
    Statement move = state_->statement("UPDATE entry SET copied_at = ?, selection = ? WHERE id = ?");
    move.bind(1, time).bind(2, selectionId).bind(3, *existing).run();
    // The index is keyed by the time, which moved.
    const std::string text = state_->db().indexedText(slots);
    if (!text.empty() && time != existingTime) {
      // FTS5 needs the old row id and the exact old text to take an entry out of its index; the
      // text is the same here, as the contents are.
      Statement forget = state_->statement("INSERT INTO entry_text(entry_text, rowid, text) VALUES ('delete', ?, ?)");
      forget.bind(1, existingTime).bind(2, text).run();
      Statement index = state_->statement("INSERT INTO entry_text(rowid, text) VALUES (?, ?)");
      index.bind(1, time).bind(2, text).run();
    }
  } else {
    std::int64_t byteCount = 0;
    for (const auto& representation : item.representations) {
      byteCount += static_cast<std::int64_t>(representation.data.size());
    }
    Statement add = state_->statement(
        "INSERT INTO entry(copied_at, selection, pinned, type_count, byte_count, layout_digest, layout) "
        "VALUES (?, ?, 0, ?, ?, ?, ?)");
    add.bind(1, time)
        .bind(2, selectionId)
        .bind(3, static_cast<std::int64_t>(slots.size()))
        .bind(4, byteCount)
        .bind(5, layoutDigest)
        .bindBlob(6, layout)
        .run();
    // Read before the insert into entry_text, which can change the last row id.
    recorded.id = sqlite3_last_insert_rowid(state_->db().db);
    recorded.added = true;
    // New contents start at 0 uses. The counts must be raised before evict, since removeEntry
    // lowers them again and drops a content at 0.
    Statement use = state_->statement("UPDATE content SET uses = uses + 1 WHERE id = ?");
    for (const Slot& slot : slots) use.reset().bind(1, slot.content).run();
    const std::string text = state_->db().indexedText(slots);
    if (!text.empty()) {
      Statement index = state_->statement("INSERT INTO entry_text(rowid, text) VALUES (?, ?)");
      index.bind(1, time).bind(2, text).run();
    }
  }
  // In the same transaction, so no reader sees the state between the new entry and the evictions
  // it causes. The copy's own time serves as now.
  state_->evict(retention, copiedAt);
  transaction.commit();
  for (auto& [name, id] : newTypes) state_->typeIds.emplace(std::move(name), id);
  return recorded;
}

std::int64_t HistoryStore::evict(const Retention& retention, std::int64_t now) {
  WriteTransaction transaction(state_->db());
  const std::int64_t evicted = state_->evict(retention, now);
  transaction.commit();
  return evicted;
}

bool HistoryStore::setPinned(std::int64_t id, bool pinned) {
  WriteTransaction transaction(state_->db());
  Statement update = state_->statement("UPDATE entry SET pinned = ? WHERE id = ?");
  update.bind(1, pinned ? 1 : 0).bind(2, id).run();
  // SQLite counts a matched row even when the value stays the same, so pinning a pinned entry
  // still answers true.
  const bool changed = sqlite3_changes64(state_->db().db) > 0;
  transaction.commit();
  return changed;
}

std::int64_t HistoryStore::remove(std::span<const std::int64_t> ids) {
  WriteTransaction transaction(state_->db());
  std::int64_t removed = 0;
  Statement exists = state_->statement("SELECT 1 FROM entry WHERE id = ?");
  // An id given twice is removed and counted once: the second time the query finds no row.
  for (const std::int64_t id : ids) {
    exists.reset().bind(1, id);
    if (!exists.step()) continue;
    exists.reset();
    state_->removeEntry(id);
    ++removed;
  }
  if (removed > 0) state_->reclaim();
  transaction.commit();
  return removed;
}

std::int64_t HistoryStore::clear(bool pinnedToo) {
  WriteTransaction transaction(state_->db());
  const std::int64_t before = state_->tally("entries");
  if (pinnedToo) {
    // With nothing left there are no uses to count down, so the tables are emptied at once;
    // 'delete-all' is the FTS5 command that empties the index.
    state_->db().execute(
        "DELETE FROM entry; DELETE FROM content; INSERT INTO entry_text(entry_text) VALUES ('delete-all');");
  } else {
    std::vector<std::int64_t> doomed;
    Statement select = state_->statement("SELECT id FROM entry WHERE pinned = 0");
    while (select.step()) doomed.push_back(select.integer(0));
    for (const std::int64_t id : doomed) state_->removeEntry(id);
  }
  const std::int64_t removed = before - state_->tally("entries");
  if (removed > 0) state_->reclaim();
  transaction.commit();
  return removed;
}

// The system clock, since stored times must stay comparable between runs; it may be set back,
// which record allows for.
std::int64_t nowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vesk::history
