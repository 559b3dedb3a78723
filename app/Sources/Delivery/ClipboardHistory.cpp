/*
 * Answers questions about the stored history by running SELECTs over the connection held in State,
 * inside a read transaction. An entry row carries a layout blob that decodes to slots, each
 * pairing a type id with a content id; State turns those ids into names and bytes. Listing,
 * searching and single lookup share one column list and one row conversion, which also builds the
 * preview. Reading bytes, sizes or one type starts from the layout alone and follows its slots in
 * order.
 */
#include "ClipboardHistory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "HistoryDatabase.h"

namespace vesk {

namespace {

using history_db::Slot;
using history_db::Statement;
using Kind = ClipboardHistoryError::Kind;

// entryOf reads these by position, 0 to 6, so a change of order or number must be made in both
// places. Queries using the list must name the table `e`.
constexpr const char* kEntryColumns = "e.id, e.copied_at, e.selection, e.pinned, e.type_count, e.byte_count, e.layout";

// An empty or relative HOME is passed over like a missing one. The result is a copy, because
// getpwuid returns storage that a later call may overwrite.
std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  const passwd* user = ::getpwuid(::getuid());
  if (user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/') return user->pw_dir;
  return {};
}

// Turns an undecodable layout into a corrupt error naming the database, so callers can use the
// slots without a check of their own.
std::vector<Slot> slotsOf(const ClipboardHistoryReader::State& state, std::span<const std::uint8_t> layout) {
  std::optional<std::vector<Slot>> slots = history_db::decodeLayout(layout);
  if (!slots) {
    throw ClipboardHistoryError(Kind::corrupt, state.path +
                                                   ": the clipboard history is damaged (an entry's "
                                                   "types cannot be read)");
  }
  return std::move(*slots);
}

// The entry on the statement's row, in kEntryColumns' order.
ClipboardHistoryEntry entryOf(const ClipboardHistoryReader::State& state, const Statement& row) {
  ClipboardHistoryEntry entry;
  entry.id = row.integer(0);
  entry.copiedAt = row.integer(1);
  entry.selection = state.typeName(row.integer(2));
  entry.pinned = row.integer(3) != 0;
  entry.typeCount = row.integer(4);
  entry.byteCount = row.integer(5);
  const std::vector<Slot> slots = slotsOf(state, row.blob(6));
  if (const std::optional<Slot> text = state.textSlot(slots)) {
    // Asks for up to 513 bytes for a preview of at most 512, so that utf8Start has the byte after
    // the cut to look at.
    const std::vector<std::uint8_t> start = state.contentStart(text->content, kClipboardHistoryPreviewBytes + 1);
    if (std::optional<std::string> preview = history_db::utf8Start(start, kClipboardHistoryPreviewBytes)) {
      entry.preview = std::move(*preview);
      // Set only together with the preview: text that is not UTF-8 leaves both empty.
      entry.previewType = state.typeName(text->type);
    }
  }
  return entry;
}

// Each row is fully converted, its layout blob decoded into a vector of its own, before the next
// step makes SQLite's column memory invalid.
std::vector<ClipboardHistoryEntry> entriesOf(const ClipboardHistoryReader::State& state, Statement& statement) {
  std::vector<ClipboardHistoryEntry> entries;
  while (statement.step()) entries.push_back(entryOf(state, statement));
  return entries;
}

// Each word of `text` as a string of the index's query language, all of
// them required, the last one also as a word's start when `prefix`: what
// people type finds what they copied, and nothing they type is read as an
// operator.
std::string matchQuery(std::string_view text, bool prefix) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\n\r\f\v", at);
    if (start == std::string_view::npos) break;
    // The last word has no blank after it, so find_first_of gives npos; the minimum turns that
    // into the text's end, which also ends the loop.
    const std::size_t end = std::min(text.find_first_of(" \t\n\r\f\v", start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  std::string query;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!query.empty()) query += ' ';
    query += '"';
    for (const char c : words[i]) {
      // A quote inside a quoted string is written twice: a"b becomes "a""b", so it cannot close
      // the string early.
      if (c == '"') query += '"';
      query += c;
    }
    query += '"';
    // The star stands outside the closing quote, where it is an operator and not text: red ca
    // becomes "red" "ca"*.
    if (prefix && i + 1 == words.size()) query += '*';
  }
  return query;
}

// Reading is one snapshot of the database, whatever a writer commits
// meanwhile.
class ReadTransaction {
 public:
  // SQLite does not nest BEGIN on one connection, so a method holding this must not call another
  // that opens its own. A plain BEGIN takes the snapshot at the first read, not here.
  explicit ReadTransaction(const ClipboardHistoryReader::State& state) : state_(state) { state.execute("BEGIN"); }
  // Declared before the statements in each method, this is destroyed after them. The result is
  // ignored because a destructor must not throw.
  ~ReadTransaction() { sqlite3_exec(state_.db, "COMMIT", nullptr, nullptr, nullptr); }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  const ClipboardHistoryReader::State& state_;
};

}  // namespace

std::string defaultClipboardHistoryPath() {
  std::string data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    data = xdg;
  } else {
    const std::string home = homeDirectory();
    // Without this check the path would start at "/.local/share", in the root directory.
    if (home.empty()) return {};
    data = home + "/.local/share";
  }
  return data + "/vesk-clipboard-snapshot/history.sqlite";
}

ClipboardHistoryReader::ClipboardHistoryReader(const std::string& path)
    : state_(std::make_unique<State>(path, false)) {}
ClipboardHistoryReader::ClipboardHistoryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the header, because unique_ptr needs the complete State to delete it.
ClipboardHistoryReader::~ClipboardHistoryReader() = default;
ClipboardHistoryReader::ClipboardHistoryReader(ClipboardHistoryReader&&) noexcept = default;
ClipboardHistoryReader& ClipboardHistoryReader::operator=(ClipboardHistoryReader&&) noexcept = default;

std::vector<ClipboardHistoryEntry> ClipboardHistoryReader::list(std::size_t limit, std::size_t offset) const {
  const ReadTransaction reading(*state_);
  Statement statement(
      state_->db, std::string("SELECT ") + kEntryColumns + " FROM entry e ORDER BY e.copied_at DESC LIMIT ? OFFSET ?",
      state_->path);
  // SQLite takes a negative LIMIT as no limit. Clamping first keeps a huge size_t, such as
  // SIZE_MAX, from turning negative in the cast.
  statement.bind(1, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
  statement.bind(2, static_cast<std::int64_t>(std::min<std::size_t>(offset, INT64_MAX)));
  return entriesOf(*state_, statement);
}

std::vector<ClipboardHistoryEntry> ClipboardHistoryReader::search(std::string_view text, std::size_t limit) const {
  const std::string whole = matchQuery(text, false);
  if (whole.empty() || limit == 0) return {};
  const ReadTransaction reading(*state_);
  // The index's rowid is matched against copied_at, so the newest matches can be picked inside the
  // index. IN keeps no order, hence the second ORDER BY.
  Statement statement(state_->db,
                      std::string("SELECT ") + kEntryColumns +
                          " FROM entry e WHERE e.copied_at IN (SELECT rowid FROM entry_text WHERE entry_text "
                          "MATCH ? ORDER BY rowid DESC LIMIT ?) ORDER BY e.copied_at DESC",
                      state_->path);
  const auto matching = [&](const std::string& query) {
    statement.reset().bind(1, query).bind(2, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
    return entriesOf(*state_, statement);
  };
  // Whole words first, which the index answers from its newest entries at
  // once; the last word as a word's start only when they are not enough,
  // since that merges every word it starts.
  std::vector<ClipboardHistoryEntry> found = matching(whole);
  if (found.size() >= limit) return found;
  std::unordered_set<std::int64_t> seen;
  // The prefix query finds the whole-word entries again. With a limit of 10 and 4 found, at most 4
  // of its 10 rows are repeats, so the 6 missing ones are there if they exist.
  for (const ClipboardHistoryEntry& entry : found) seen.insert(entry.id);
  for (ClipboardHistoryEntry& entry : matching(matchQuery(text, true))) {
    if (found.size() >= limit) break;
    if (seen.insert(entry.id).second) found.push_back(std::move(entry));
  }
  // Entries added by the prefix query may be newer than whole-word ones, so the joined list needs
  // sorting again.
  std::sort(found.begin(), found.end(),
            [](const ClipboardHistoryEntry& a, const ClipboardHistoryEntry& b) { return a.copiedAt > b.copiedAt; });
  return found;
}

std::optional<ClipboardHistoryEntry> ClipboardHistoryReader::entry(std::int64_t id) const {
  const ReadTransaction reading(*state_);
  Statement statement(state_->db, std::string("SELECT ") + kEntryColumns + " FROM entry e WHERE e.id = ?",
                      state_->path);
  statement.bind(1, id);
  if (!statement.step()) return std::nullopt;
  return entryOf(*state_, statement);
}

ClipboardSnapshotHelperResponse ClipboardHistoryReader::read(std::int64_t id) const {
  const ReadTransaction reading(*state_);
  Statement layout(state_->db, "SELECT layout FROM entry WHERE id = ?", state_->path);
  layout.bind(1, id);
  if (!layout.step())
    throw ClipboardHistoryError(Kind::noSuchEntry, "no entry " + std::to_string(id) + " in the history");
  const std::vector<Slot> slots = slotsOf(*state_, layout.blob(0));
  ClipboardSnapshotWire snapshot;
  ClipboardSnapshotWire::Item& item = snapshot.items.emplace_back();
  item.representations.reserve(slots.size());
  for (const Slot& slot : slots) {
    item.representations.push_back({state_->typeName(slot.type), state_->contentBytes(slot.content)});
    // Counted from the bytes actually loaded, not from the entry's stored byte_count.
    snapshot.byteCount += static_cast<std::int64_t>(item.representations.back().data.size());
  }
  snapshot.typeCount = static_cast<std::int64_t>(slots.size());
  ClipboardSnapshotHelperResponse response;
  response.snapshot = std::move(snapshot);
  return response;
}

std::vector<ClipboardHistoryType> ClipboardHistoryReader::types(std::int64_t id) const {
  const ReadTransaction reading(*state_);
  Statement layout(state_->db, "SELECT layout FROM entry WHERE id = ?", state_->path);
  layout.bind(1, id);
  if (!layout.step()) {
    throw ClipboardHistoryError(Kind::noSuchEntry, "no entry " + std::to_string(id) + " in the history");
  }
  Statement size(state_->db, "SELECT size FROM content WHERE id = ?", state_->path);
  std::vector<ClipboardHistoryType> types;
  for (const Slot& slot : slotsOf(*state_, layout.blob(0))) {
    size.reset().bind(1, slot.content);
    // A slot whose content id has no row means damage, and raises an error instead of reporting a
    // size of zero.
    if (!size.step()) {
      throw ClipboardHistoryError(Kind::corrupt, state_->path + ": the clipboard history is damaged (entry " +
                                                     std::to_string(id) + " names bytes it does not hold)");
    }
    types.push_back({state_->typeName(slot.type), size.integer(0)});
  }
  return types;
}

std::optional<Bytes> ClipboardHistoryReader::readType(std::int64_t id, std::string_view type) const {
  const ReadTransaction reading(*state_);
  Statement layout(state_->db, "SELECT layout FROM entry WHERE id = ?", state_->path);
  layout.bind(1, id);
  if (!layout.step())
    throw ClipboardHistoryError(Kind::noSuchEntry, "no entry " + std::to_string(id) + " in the history");
  for (const Slot& slot : slotsOf(*state_, layout.blob(0))) {
    // The first slot with the name wins, and only its bytes are loaded.
    if (state_->typeName(slot.type) == type) return state_->contentBytes(slot.content);
  }
  return std::nullopt;
}

ClipboardHistoryStats ClipboardHistoryReader::stats() const {
  ClipboardHistoryStats stats;
  {
    const ReadTransaction reading(*state_);
    Statement tally(state_->db, "SELECT name, value FROM tally", state_->path);
    // The totals are kept as named rows, so nothing is counted here; a name not known here is
    // skipped, and a missing one leaves its field at zero.
    while (tally.step()) {
      const std::string name = tally.text(0);
      if (name == "entries") stats.entries = tally.integer(1);
      if (name == "contents") stats.distinctContents = tally.integer(1);
      if (name == "bytes") stats.distinctBytes = tally.integer(1);
    }
    Statement pinned(state_->db, "SELECT count(*) FROM entry WHERE pinned", state_->path);
    if (pinned.step()) stats.pinnedEntries = pinned.integer(0);
  }
  // Measured after the transaction has ended, so the sizes may be later than the counts. A journal
  // file that does not exist adds nothing.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat status {};
    if (::stat((state_->path + suffix).c_str(), &status) == 0) stats.fileBytes += status.st_size;
  }
  return stats;
}

}  // namespace vesk
