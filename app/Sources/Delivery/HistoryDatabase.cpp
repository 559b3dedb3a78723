#include "HistoryDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace vesk::history_db {

namespace {

using Kind = ClipboardHistoryError::Kind;

Kind kindOf(int code) {
  switch (code & 0xFF) {
    case SQLITE_NOTADB:
      return Kind::notHistory;
    case SQLITE_CORRUPT:
      return Kind::corrupt;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Kind::busy;
    case SQLITE_FULL:
      return Kind::full;
    default:
      return Kind::unreadable;
  }
}

void appendVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// A varint as appendVarint writes it, at most 63 bits, with no byte more than
// it needs (so that each value has one encoding); nullopt otherwise.
std::optional<std::int64_t> takeVarint(std::span<const std::uint8_t>& bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 9; ++i) {
    const std::uint8_t byte = bytes[i];
    value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
    if ((byte & 0x80) == 0) {
      if (i > 0 && byte == 0) return std::nullopt;
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      bytes = bytes.subspan(i + 1);
      return static_cast<std::int64_t>(value);
    }
  }
  return std::nullopt;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

void raise(sqlite3* db, int code, std::string_view doing, const std::string& path) {
  const char* reason = db != nullptr && sqlite3_errcode(db) == code ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  const Kind kind = kindOf(code);
  std::string message = path + ": ";
  switch (kind) {
    case Kind::notHistory:
      message += "is not a clipboard history (not an SQLite database)";
      break;
    case Kind::corrupt:
      message += "the clipboard history is damaged (" + std::string(reason) + ")";
      break;
    case Kind::busy:
      message += "another program holds the clipboard history locked";
      break;
    default:
      message += "cannot " + std::string(doing) + ": " + reason;
      break;
  }
  throw ClipboardHistoryError(kind, message);
}

Statement::Statement(sqlite3* db, std::string_view sql, const std::string& path) : db_(db), path_(path) {
  const int code =
      sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
  if (code != SQLITE_OK) raise(db, code, "read the clipboard history", path);
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bindBlob(int index, std::span<const std::uint8_t> bytes) {
  // The bytes outlive the step that reads them: no copy of a large payload.
  static constexpr std::uint8_t kNothing = 0;
  sqlite3_bind_blob64(statement_, index, bytes.empty() ? &kNothing : bytes.data(), bytes.size(), SQLITE_STATIC);
  return *this;
}

Statement& Statement::bindNull(int index) {
  sqlite3_bind_null(statement_, index);
  return *this;
}

bool Statement::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  sqlite3_reset(statement_);
  raise(db_, code, "use the clipboard history", path_);
}

void Statement::run() {
  while (step()) {
  }
  sqlite3_reset(statement_);
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Statement::text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return text == nullptr ? std::string()
                         : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::span<const std::uint8_t> Statement::blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

bool Statement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::vector<std::uint8_t> encodeLayout(std::span<const Slot> slots) {
  std::vector<std::uint8_t> out;
  out.reserve(slots.size() * 4);
  for (const Slot& slot : slots) {
    appendVarint(out, static_cast<std::uint64_t>(slot.type));
    appendVarint(out, static_cast<std::uint64_t>(slot.content));
  }
  return out;
}

std::optional<std::vector<Slot>> decodeLayout(std::span<const std::uint8_t> bytes) {
  std::vector<Slot> slots;
  while (!bytes.empty()) {
    const std::optional<std::int64_t> type = takeVarint(bytes);
    if (!type) return std::nullopt;
    const std::optional<std::int64_t> content = takeVarint(bytes);
    if (!content) return std::nullopt;
    slots.push_back({*type, *content});
  }
  return slots;
}

std::optional<int> textRank(std::string_view type) {
  // UTF-8 text first, as applications on each system name it; then text that
  // may be in another encoding; then any other text (HTML, URI lists).
  if (equalsIgnoringCase(type, "text/plain;charset=utf-8") || type == "UTF8_STRING" ||
      type == "public.utf8-plain-text") {
    return 0;
  }
  if (type == "text/plain") return 1;
  if (type == "STRING" || type == "TEXT" || type == "public.plain-text" || type == "public.text") return 2;
  if (type.starts_with("text/plain")) return 3;
  if (type.starts_with("text/")) return 4;
  return std::nullopt;
}

std::optional<std::string> utf8Start(std::span<const std::uint8_t> bytes, std::size_t limit) {
  const bool cut = bytes.size() > limit;
  const std::size_t end = std::min(bytes.size(), limit);
  std::size_t i = 0;
  while (i < end) {
    const std::uint8_t lead = bytes[i];
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, minimum = 0x80, value = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, minimum = 0x800, value = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, minimum = 0x10000, value = lead & 0x07u;
    } else {
      return std::nullopt;
    }
    // A character the cut splits ends the text; one the bytes themselves
    // leave unfinished is not UTF-8.
    if (i + length > end) {
      if (!cut && i + length > bytes.size()) return std::nullopt;
      break;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return std::nullopt;
      value = (value << 6) | (bytes[i + k] & 0x3Fu);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    i += length;
  }
  return std::string(reinterpret_cast<const char*>(bytes.data()), i);
}

namespace {

// An entry's copied_at is also the order of the history: each new or
// moved entry gets a time past the newest one's, so that it is unique, and
// the search index, keyed by it, gives the newest matches first without
// sorting them all. Contents are found by the first 64 bits of their
// SHA-256, and taken as equal only when their bytes are; equal entries the
// same way, by 32 bits of the SHA-256 of their (type, content) list. Small contents (most
// text) sit in their row; larger ones in content_bytes, so that counting
// their uses never rewrites a payload. Type and selection names are stored
// once, in `name`.
constexpr const char* kSchema = R"sql(
CREATE TABLE content(
  id INTEGER PRIMARY KEY,
  digest INTEGER NOT NULL,
  size INTEGER NOT NULL,
  uses INTEGER NOT NULL,
  bytes BLOB);
CREATE INDEX content_by_digest ON content(digest);
CREATE TABLE content_bytes(
  id INTEGER PRIMARY KEY,
  bytes BLOB NOT NULL);
CREATE TABLE name(
  id INTEGER PRIMARY KEY,
  text TEXT NOT NULL UNIQUE);
CREATE TABLE entry(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  copied_at INTEGER NOT NULL UNIQUE,
  selection INTEGER NOT NULL,
  pinned INTEGER NOT NULL DEFAULT 0,
  type_count INTEGER NOT NULL,
  byte_count INTEGER NOT NULL,
  layout_digest INTEGER NOT NULL,
  layout BLOB NOT NULL);
CREATE INDEX entry_by_layout ON entry(layout_digest);
CREATE INDEX entry_pinned ON entry(id) WHERE pinned;
CREATE TABLE tally(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO tally VALUES ('entries', 0), ('contents', 0), ('bytes', 0);
CREATE TRIGGER entry_added AFTER INSERT ON entry BEGIN
  UPDATE tally SET value = value + 1 WHERE name = 'entries';
END;
CREATE TRIGGER entry_removed AFTER DELETE ON entry BEGIN
  UPDATE tally SET value = value - 1 WHERE name = 'entries';
END;
CREATE TRIGGER content_added AFTER INSERT ON content BEGIN
  UPDATE tally SET value = value + 1 WHERE name = 'contents';
  UPDATE tally SET value = value + new.size WHERE name = 'bytes';
END;
CREATE TRIGGER content_removed AFTER DELETE ON content BEGIN
  DELETE FROM content_bytes WHERE id = old.id;
  UPDATE tally SET value = value - 1 WHERE name = 'contents';
  UPDATE tally SET value = value - old.size WHERE name = 'bytes';
END;
CREATE VIRTUAL TABLE entry_text USING fts5(text, content='', columnsize=0,
  tokenize='unicode61 remove_diacritics 2');
)sql";

// What takes a store of version i to version i + 1, in order: a newer
// version adds its step here and raises kSchemaVersion.
constexpr std::array<const char*, kSchemaVersion> kMigrations{kSchema};

std::int64_t pragmaValue(sqlite3* db, const char* pragma, const std::string& path) {
  Statement statement(db, pragma, path);
  return statement.step() ? statement.integer(0) : 0;
}

// Made with only its owner's access whatever the umask: the history holds
// everything copied.
void makePrivateFile(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    // Each missing directory on the way, private; existing ones are left as
    // they are.
    for (std::size_t at = path.find('/', 1); at != std::string::npos && at <= slash; at = path.find('/', at + 1)) {
      const std::string directory = path.substr(0, at);
      if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        throw ClipboardHistoryError(ClipboardHistoryError::Kind::unreadable,
                                    directory + ": cannot make the history's directory: " + std::strerror(errno));
      }
    }
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    throw ClipboardHistoryError(ClipboardHistoryError::Kind::unreadable,
                                path + ": cannot make the clipboard history: " + std::strerror(errno));
  }
}

}  // namespace

}  // namespace vesk::history_db

namespace vesk {

using history_db::Slot;
using history_db::Statement;
using Kind = ClipboardHistoryError::Kind;

namespace {

// SQLite's own wait for a lock, in short sleeps, that also ends as soon as
// the connection's owner gives up: a keeper told to stop does not wait out
// another program's transaction.
int waitForLock(void* context, int attempt) {
  const auto* state = static_cast<const ClipboardHistoryReader::State*>(context);
  constexpr int kStepMs = 10;
  if (state->giveUp->load() || attempt * kStepMs >= history_db::kBusyTimeoutMs) return 0;
  ::usleep(kStepMs * 1000);
  return 1;
}

}  // namespace

ClipboardHistoryReader::State::State(const std::string& historyPath, bool writable,
                                     const std::atomic<bool>* giveUpWaiting)
    : path(historyPath), giveUp(giveUpWaiting) {
  if (writable) {
    history_db::makePrivateFile(path);
  } else {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
      if (errno == ENOENT) throw ClipboardHistoryError(Kind::missing, path + ": there is no clipboard history yet");
      throw ClipboardHistoryError(Kind::unreadable, path + ": " + std::strerror(errno));
    }
  }
  // No link is followed, and nothing is created here: a missing file is not
  // silently made into an empty history.
  const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOFOLLOW |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int opened = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (opened != SQLITE_OK) {
    const std::string reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    sqlite3_close_v2(db);
    db = nullptr;
    throw ClipboardHistoryError(Kind::unreadable, path + ": cannot open the clipboard history: " + reason);
  }
  try {
    if (giveUp != nullptr) {
      sqlite3_busy_handler(db, waitForLock, this);
    } else {
      sqlite3_busy_timeout(db, history_db::kBusyTimeoutMs);
    }
    sqlite3_extended_result_codes(db, 1);
    // A file may have been made by anyone: nothing in it (a view, a
    // trigger) may run functions of ours or change the file unasked, and
    // damaged pages are caught before they are used.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    execute("PRAGMA cell_size_check=ON");
    const std::int64_t application = history_db::pragmaValue(db, "PRAGMA application_id", path);
    const std::int64_t version = history_db::pragmaValue(db, "PRAGMA user_version", path);
    const std::int64_t objects = history_db::pragmaValue(db, "SELECT count(*) FROM sqlite_schema", path);
    const bool fresh = application == 0 && version == 0 && objects == 0;
    if (!fresh && application != history_db::kApplicationId) {
      throw ClipboardHistoryError(Kind::notHistory,
                                  path + ": is not a clipboard history (another program's SQLite database)");
    }
    if (version > history_db::kSchemaVersion) {
      throw ClipboardHistoryError(Kind::newerSchema, path + ": was written by a newer version (schema " +
                                                         std::to_string(version) + "; this one knows up to " +
                                                         std::to_string(history_db::kSchemaVersion) + ")");
    }
    if (!writable) {
      if (fresh) throw ClipboardHistoryError(Kind::missing, path + ": the clipboard history is empty");
      return;
    }
    // Readers go on while one writes; a commit is durable once the journal
    // is checkpointed, and never torn; the journal shrinks back after a
    // large entry.
    // The space of evicted images goes back to the file system (HistoryStore)
    // instead of staying in the file for good; set before anything is written.
    if (fresh) execute("PRAGMA auto_vacuum=INCREMENTAL");
    execute("PRAGMA journal_mode=WAL");
    execute("PRAGMA synchronous=NORMAL");
    execute("PRAGMA journal_size_limit=4194304");
    if (version < history_db::kSchemaVersion) {
      execute("BEGIN IMMEDIATE");
      try {
        // Another writer may have brought it up to date meanwhile; each step
        // takes one version to the next, all of them in one transaction.
        const std::int64_t now = history_db::pragmaValue(db, "PRAGMA user_version", path);
        for (std::int64_t step = now; step < history_db::kSchemaVersion; ++step) {
          execute(history_db::kMigrations[static_cast<std::size_t>(step)]);
        }
        if (now == 0) execute(("PRAGMA application_id=" + std::to_string(history_db::kApplicationId)).c_str());
        execute(("PRAGMA user_version=" + std::to_string(history_db::kSchemaVersion)).c_str());
        execute("COMMIT");
      } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    }
  } catch (...) {
    sqlite3_close_v2(db);
    db = nullptr;
    throw;
  }
}

ClipboardHistoryReader::State::~State() {
  inlineStart.reset();
  sqlite3_close_v2(db);
}

void ClipboardHistoryReader::State::execute(const char* sql) const {
  const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) history_db::raise(db, code, "change the clipboard history", path);
}

const std::string& ClipboardHistoryReader::State::typeName(std::int64_t id) const {
  const auto known = typeNames.find(id);
  if (known != typeNames.end()) return known->second;
  Statement statement(db, "SELECT text FROM name WHERE id = ?", path);
  statement.bind(1, id);
  if (!statement.step()) {
    throw ClipboardHistoryError(Kind::corrupt, path +
                                                   ": the clipboard history is damaged (an entry names a type "
                                                   "it does not hold)");
  }
  return typeNames.emplace(id, statement.text(0)).first->second;
}

std::optional<Slot> ClipboardHistoryReader::State::textSlot(std::span<const Slot> slots) const {
  std::optional<Slot> best;
  int bestRank = std::numeric_limits<int>::max();
  for (const Slot& slot : slots) {
    const std::optional<int> rank = history_db::textRank(typeName(slot.type));
    if (rank && *rank < bestRank) {
      best = slot;
      bestRank = *rank;
    }
  }
  return best;
}

std::vector<std::uint8_t> ClipboardHistoryReader::State::contentStart(std::int64_t content, std::size_t limit) const {
  {
    // A small content is in its row.
    if (!inlineStart) {
      inlineStart = std::make_unique<Statement>(
          db, "SELECT substr(bytes, 1, ?) FROM content WHERE id = ? AND bytes IS NOT NULL", path);
    }
    Statement& row = *inlineStart;
    row.reset().bind(1, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT32_MAX))).bind(2, content);
    if (row.step()) {
      const std::span<const std::uint8_t> held = row.blob(0);
      std::vector<std::uint8_t> start(held.begin(), held.end());
      row.reset();
      return start;
    }
    row.reset();
  }
  sqlite3_blob* blob = nullptr;
  const int code = sqlite3_blob_open(db, "main", "content_bytes", "bytes", content, 0, &blob);
  if (code != SQLITE_OK) {
    sqlite3_blob_close(blob);
    if ((code & 0xFF) == SQLITE_ERROR) {
      throw ClipboardHistoryError(Kind::corrupt, path +
                                                     ": the clipboard history is damaged (an entry names bytes "
                                                     "it does not hold)");
    }
    history_db::raise(db, code, "read the clipboard history", path);
  }
  const auto size = static_cast<std::size_t>(sqlite3_blob_bytes(blob));
  std::vector<std::uint8_t> bytes(std::min(size, limit));
  const int read = bytes.empty() ? SQLITE_OK : sqlite3_blob_read(blob, bytes.data(), static_cast<int>(bytes.size()), 0);
  sqlite3_blob_close(blob);
  if (read != SQLITE_OK) history_db::raise(db, read, "read the clipboard history", path);
  return bytes;
}

std::vector<std::uint8_t> ClipboardHistoryReader::State::contentBytes(std::int64_t content) const {
  return contentStart(content, std::numeric_limits<std::size_t>::max());
}

std::string ClipboardHistoryReader::State::indexedText(std::span<const Slot> slots) const {
  const std::optional<Slot> text = textSlot(slots);
  if (!text) return {};
  // One byte more than is kept tells a cut from bytes that end unfinished.
  const std::vector<std::uint8_t> start = contentStart(text->content, history_db::kIndexedTextBytes + 1);
  return history_db::utf8Start(start, history_db::kIndexedTextBytes).value_or(std::string());
}

}  // namespace vesk
