#pragma once

// Reading the clipboard history that clipboard-snapshot-keep --history
// records: its entries newest first, a text search over them, and one entry
// as the same response a snapshot file gives. The history is an SQLite
// database; this reader opens it read-only and may read while a keeper
// writes.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ClipboardSnapshotHelperResponse.h"

namespace vesk {

// What went wrong with a history, with a message that says it in one line.
class ClipboardHistoryError : public std::runtime_error {
 public:
  enum class Kind {
    missing,      // there is no history at that path (nothing recorded yet)
    unreadable,   // it cannot be opened or read (permissions, I/O)
    notHistory,   // the file is not a clipboard history (another database, or not one at all)
    newerSchema,  // written by a newer version of ours: it is not changed or read
    corrupt,      // a clipboard history whose content is damaged
    busy,         // another process held it for longer than the wait allows
    full,         // the disk or the database's own limit is full (writing only)
    noSuchEntry,  // no entry has that id
  };
  ClipboardHistoryError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// One entry of the history, without its bytes.
struct ClipboardHistoryEntry {
  std::int64_t id = 0;        // stable for the entry's life; never reused
  std::int64_t copiedAt = 0;  // the last copy of this content, in milliseconds since the epoch (UTC)
  std::string selection;      // "CLIPBOARD", "PRIMARY", or the name it was recorded under
  bool pinned = false;        // never evicted
  std::int64_t typeCount = 0;
  std::int64_t byteCount = 0;  // of all its types together
  // The start of its best text type (UTF-8 text first, then other text),
  // at most kClipboardHistoryPreviewBytes, cut at a character's boundary and
  // otherwise unchanged (control characters included); empty when it has no
  // text type or that text is not UTF-8.
  std::string preview;
  std::string previewType;  // the type the preview comes from; empty when none

  friend bool operator==(const ClipboardHistoryEntry&, const ClipboardHistoryEntry&) = default;
};

inline constexpr std::size_t kClipboardHistoryPreviewBytes = 512;

// One type of an entry, without its bytes.
struct ClipboardHistoryType {
  std::string type;
  std::int64_t size = 0;
  friend bool operator==(const ClipboardHistoryType&, const ClipboardHistoryType&) = default;
};

struct ClipboardHistoryStats {
  std::int64_t entries = 0;
  std::int64_t pinnedEntries = 0;
  std::int64_t distinctContents = 0;  // distinct byte strings stored
  std::int64_t distinctBytes = 0;     // their sizes together
  std::int64_t fileBytes = 0;         // the database with its journal files
};

// $XDG_DATA_HOME/vesk-clipboard-snapshot/history.sqlite, with XDG_DATA_HOME
// defaulting to ~/.local/share (HOME, else the password database); empty
// when neither gives an absolute directory.
std::string defaultClipboardHistoryPath();

class ClipboardHistoryReader {
 public:
  // Opens the history at `path` for reading. Raises ClipboardHistoryError:
  // missing, unreadable, notHistory, newerSchema or corrupt.
  explicit ClipboardHistoryReader(const std::string& path);
  ~ClipboardHistoryReader();
  ClipboardHistoryReader(ClipboardHistoryReader&&) noexcept;
  ClipboardHistoryReader& operator=(ClipboardHistoryReader&&) noexcept;

  // Newest first: at most `limit` entries, skipping the `offset` newest.
  std::vector<ClipboardHistoryEntry> list(std::size_t limit, std::size_t offset = 0) const;
  // The entries whose text holds every word of `text`, in any order and
  // case-insensitive, newest first. When fewer than `limit` hold them all as
  // whole words, the last word also matches as a word's start (so that a
  // word being typed finds), and those entries make up the rest. An entry's
  // text is its best text type (as its preview), up to its first MiB.
  std::vector<ClipboardHistoryEntry> search(std::string_view text, std::size_t limit) const;
  // One entry without its bytes; nullopt when there is none with that id.
  std::optional<ClipboardHistoryEntry> entry(std::int64_t id) const;
  // One entry as a snapshot of one item: every type with its bytes in the
  // owner's order. Raises ClipboardHistoryError (noSuchEntry and others).
  ClipboardSnapshotHelperResponse read(std::int64_t id) const;
  // An entry's types in the owner's order, with their sizes, reading none of
  // their bytes. Raises ClipboardHistoryError (noSuchEntry and others).
  std::vector<ClipboardHistoryType> types(std::int64_t id) const;
  // One type's bytes of one entry; nullopt when the entry has no such type.
  std::optional<Bytes> readType(std::int64_t id, std::string_view type) const;
  ClipboardHistoryStats stats() const;

  // Our own writer's: a reader over the connection it has open.
  struct State;
  explicit ClipboardHistoryReader(std::unique_ptr<State> state);
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vesk
