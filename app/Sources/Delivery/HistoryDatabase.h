#pragma once

// The history's database as reader and writer share it: its schema, the
// statements over an SQLite connection, and how an entry's types are laid
// out. Not installed: consumers read through ClipboardHistory.h.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ClipboardHistory.h"

namespace vesk::history_db {

// The schema this version writes; a store of a newer one is refused, an
// older one brought up to date by the writer.
inline constexpr int kSchemaVersion = 1;
// "VCSH": tells our databases from every other SQLite file.
inline constexpr std::int32_t kApplicationId = 0x56435348;
// How long a reader or writer waits for another's lock before it gives up.
inline constexpr int kBusyTimeoutMs = 10000;
// What of an entry's text the search index holds.
inline constexpr std::size_t kIndexedTextBytes = std::size_t{1} << 20;
// Contents up to this size are kept in their row, larger ones apart.
inline constexpr std::size_t kInlineBytes = 1024;

// Raises the error `code` stands for, saying what was being done.
[[noreturn]] void raise(sqlite3* db, int code, std::string_view doing, const std::string& path);

// One prepared statement, reset for the next use when it is bound again.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql, const std::string& path);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& reset();
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bindBlob(int index, std::span<const std::uint8_t> bytes);
  Statement& bindNull(int index);
  // Whether a row came; raises on an error.
  bool step();
  // Runs it to its end.
  void run();

  std::int64_t integer(int column) const;
  std::string text(int column) const;
  std::span<const std::uint8_t> blob(int column) const;
  bool isNull(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  const std::string& path_;
};

// An entry's types in the owner's order, each naming its type and the bytes
// it holds by row id. Its encoding (varint pairs) is unique for each such
// list, so that equal entries are found by an index on it.
struct Slot {
  std::int64_t type = 0;
  std::int64_t content = 0;
  friend bool operator==(const Slot&, const Slot&) = default;
};
std::vector<std::uint8_t> encodeLayout(std::span<const Slot> slots);
// nullopt when the bytes are not a layout.
std::optional<std::vector<Slot>> decodeLayout(std::span<const std::uint8_t> bytes);

// The rank of a type as the text an entry is shown and found by: 0 is the
// best; nullopt when it is not text.
std::optional<int> textRank(std::string_view type);
// The longest start of `bytes`, at most `limit` long, that is whole UTF-8;
// nullopt when the bytes are not UTF-8 before that cut.
std::optional<std::string> utf8Start(std::span<const std::uint8_t> bytes, std::size_t limit);

}  // namespace vesk::history_db

namespace vesk {

// A connection to the history, for reading or for writing.
struct ClipboardHistoryReader::State {
  // Waits up to kBusyTimeoutMs for another's lock, or until `giveUp` (when
  // given) is set, whichever comes first.
  State(const std::string& path, bool writable, const std::atomic<bool>* giveUp = nullptr);
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::string path;
  sqlite3* db = nullptr;
  const std::atomic<bool>* giveUp = nullptr;
  // Type and selection names by row id; names are never removed, so this
  // only grows.
  mutable std::unordered_map<std::int64_t, std::string> typeNames;
  // Prepared once: a listing asks for a preview of every entry it shows.
  mutable std::unique_ptr<history_db::Statement> inlineStart;

  const std::string& typeName(std::int64_t id) const;
  // The slot whose bytes the entry is shown and searched by, if any.
  std::optional<history_db::Slot> textSlot(std::span<const history_db::Slot> slots) const;
  // The start of a content's bytes, at most `limit`, without reading the rest.
  std::vector<std::uint8_t> contentStart(std::int64_t content, std::size_t limit) const;
  // A content's bytes, read straight into the buffer returned.
  std::vector<std::uint8_t> contentBytes(std::int64_t content) const;
  // What the search index holds for an entry with `slots`; empty when none.
  std::string indexedText(std::span<const history_db::Slot> slots) const;
  // Runs `sql` (statements without results).
  void execute(const char* sql) const;
};

}  // namespace vesk
