// Where a clipboard history should keep its large byte strings (images of
// 100 KiB to 10 MiB): inside the SQLite database, as BLOBs that SQLite spreads
// over overflow pages, or in files beside it that the database names. For each
// placement and size it times one insert (one transaction, as the store
// records one copy), reading the bytes back whole (from the page cache, and
// after the files' cached pages were dropped), deleting (as eviction does),
// and measures the disk used against the bytes stored. Then a mix shaped like
// a clipboard history: mostly short text, some HTML copies, few images, most
// of them repeats, with eviction at 1000 entries.
//
//   history_blob_placement [DIRECTORY] [--quick]
//
// DIRECTORY (default /tmp/vesk-blob-placement) is emptied and used as
// scratch space. Prints one table row per measurement; times are medians
// over every operation of a run, with the 90th percentile and the mean
// (which carries the checkpoints' cost that a median hides).

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The place for contents of kFileThreshold bytes or more. Smaller ones stay in the database row
// under both values, as inFiles decides.
enum class Placement { database, files };
// How far writeFile goes before insert commits the row that names the file: no sync, the file's
// data, or the data and then the directory entry that the rename made. Contents kept in the
// database ignore it.
enum class Sync { none, file, fileAndDirectory };

// One configuration under test. pageSize holds for the database of the file layouts too, since
// their rows, digests and small contents still live there.
struct Layout {
  const char* name;
  Placement placement;
  int pageSize;
  Sync sync;
  bool incrementalVacuum = false;  // give freed pages back to the file system after each eviction
};

// sizes and mix run the whole list in this order, each time on an emptied scratch directory. The
// fourth row differs from the first in the vacuum flag alone, so the two can be compared for what
// giving pages back costs and saves.
constexpr Layout kLayouts[] = {
    {"db page 4096", Placement::database, 4096, Sync::none},
    {"db page 65536", Placement::database, 65536, Sync::none},
    {"db 4096 + incr. vacuum", Placement::database, 4096, Sync::none, true},
    {"files, no fsync", Placement::files, 4096, Sync::none},
    {"files, fsync file", Placement::files, 4096, Sync::file},
    {"files, fsync file+dir", Placement::files, 4096, Sync::fileAndDirectory},
};

// SQLITE_DONE and SQLITE_ROW count as success so that the same check serves sqlite3_step as well
// as the calls that return SQLITE_OK. The message is read from the connection at once, because a
// later call on it may replace the text.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// For SQL whose rows nobody needs. SQLite allocates the error text, so it is copied into the
// exception's message before sqlite3_free releases it.
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = std::string(sql) + ": " + (error ? error : "?");
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

// Owns one prepared statement for its lifetime. It must be destroyed before its connection is
// closed, which Store::close sees to by resetting its pointers first.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    check(sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr), db, sql);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }
  // Returns SQLITE_ROW or SQLITE_DONE and throws on anything else, so callers need to tell just
  // these two apart. After a row the statement stays active until reset, and column pointers are
  // valid only until then.
  int step() {
    int rc = sqlite3_step(statement_);
    check(rc, db_, sqlite3_sql(statement_));
    return rc;
  }
  // The two calls do different work: sqlite3_reset ends the run, and with it any read the
  // statement holds open, but keeps the bindings. Clearing them drops the pointers bound with
  // SQLITE_STATIC, which refer to the caller's buffers and must not be used once those are gone.
  void reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// Samples of one operation in milliseconds, kept singly because a median or percentile can't be
// had from a running sum.
struct Timings {
  std::vector<double> ms;
  void add(Clock::time_point start) {
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // Nearest rank on a sorted copy, without interpolation. With 5 samples and q = 0.9 the index is
  // 0.9 * 4 + 0.5 = 4.1, cut to 4, the largest. With 20 samples the median is index 0.5 * 19 + 0.5
  // = 10, the upper of the middle two. No samples give 0.
  double quantile(double q) const {
    if (ms.empty()) return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5)];
  }
  double mean() const {
    double sum = 0;
    for (double value : ms) sum += value;
    return ms.empty() ? 0 : sum / static_cast<double>(ms.size());
  }
};

// Two lowercase digits per byte, high half first, so a 32-byte digest becomes a 64-character file
// name with no slash or zero byte in it.
std::string hex(const std::string& key) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (char c : key) {
    // Where char is signed, a byte of 0x80 or more would be negative and index before the table.
    // As unsigned, 0xAF gives 10 and 15, that is "af".
    auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// One write may take fewer bytes than it was offered, so the loop moves on by what was written
// until nothing is left. A size of 0 writes nothing.
void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Space allocated, not the file's length: st_blocks counts units of 512 bytes whatever the file
// system's block size is. A one-byte file held in a 4096-byte block has 8 of them and counts as
// 4096. A path that can't be examined counts as 0.
std::uint64_t diskBytes(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

// The walk yields the blobs directory as well as the files, so its own blocks are in the total;
// those of the top directory are not. While the store is open, SQLite's side files are counted
// too.
std::uint64_t treeDiskBytes(const fs::path& directory) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) total += diskBytes(entry.path());
  return total;
}

// The sync comes before the advice because the kernel drops clean pages only, and pages still
// waiting to be written would stay cached. Offset 0 with length 0 means the whole file. This
// reaches the kernel's cache, not the one inside an SQLite connection, so the cold reads call
// reopen first.
void dropCachedPages(const fs::path& directory) {
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// One history: a contents table keyed by a 32-byte digest, whose bytes are
// either in the row or in a file named by the digest's hex, and an entries
// table naming contents.
class Store {
 public:
  // The order matters: SQLite creates the database file but not its directory, and the statements
  // in prepare can't be compiled before the tables exist.
  Store(const fs::path& directory, const Layout& layout) : directory_(directory), layout_(layout) {
    fs::create_directories(directory / "blobs");
    open();
    // UNIQUE on the digest also gives the index that insert's lookup uses. The index on content_id
    // lets remove ask whether a content is still named without scanning every entry.
    exec(db_,
         "CREATE TABLE IF NOT EXISTS content(id INTEGER PRIMARY KEY, digest BLOB NOT NULL UNIQUE, "
         "size INTEGER NOT NULL, in_file INTEGER NOT NULL, bytes BLOB);"
         "CREATE TABLE IF NOT EXISTS entry(id INTEGER PRIMARY KEY, copied_at INTEGER NOT NULL, "
         "content_id INTEGER NOT NULL REFERENCES content(id));"
         "CREATE INDEX IF NOT EXISTS entry_content ON entry(content_id);");
    prepare();
  }
  ~Store() { close(); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A new connection starts without the pages the old one had cached. The tables are there
  // already, so only the statements have to be made again.
  void reopen() {
    close();
    open();
    prepare();
  }

  // In the file layouts the mix's 20 KiB HTML contents are below the threshold and stay in the
  // database, while its 1 MiB images and all three sizes of the fixed-size run, the smallest being
  // 102400 bytes, go to files.
  bool inFiles(std::size_t size) const { return layout_.placement == Placement::files && size >= kFileThreshold; }

  // One copy: its content (unless stored already) and an entry, in one
  // transaction; a content in a file is durable (per layout) before the
  // transaction that names it commits.
  std::int64_t insert(const std::string& digest, const std::string& bytes, std::int64_t copiedAt) {
    // IMMEDIATE takes the write lock at the start, so no other writer can add the same digest
    // between the lookup and the insert.
    exec(db_, "BEGIN IMMEDIATE");
    sqlite3_bind_blob(findContent_->get(), 1, digest.data(), static_cast<int>(digest.size()), SQLITE_STATIC);
    // 0 stands for "not found"; the ids SQLite hands out in this table start at 1.
    std::int64_t contentId = 0;
    if (findContent_->step() == SQLITE_ROW) contentId = sqlite3_column_int64(findContent_->get(), 0);
    findContent_->reset();
    if (contentId == 0) {
      bool file = inFiles(bytes.size());
      if (file) writeFile(digest, bytes);
      sqlite3_stmt* s = insertContent_->get();
      sqlite3_bind_blob(s, 1, digest.data(), static_cast<int>(digest.size()), SQLITE_STATIC);
      sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(bytes.size()));
      sqlite3_bind_int(s, 3, file ? 1 : 0);
      if (file) {
        sqlite3_bind_null(s, 4);
      } else {
        // SQLITE_STATIC spares a copy of the content: SQLite reads the caller's buffer, which has
        // to stay unchanged until the reset below.
        sqlite3_bind_blob64(s, 4, bytes.data(), bytes.size(), SQLITE_STATIC);
      }
      insertContent_->step();
      insertContent_->reset();
      // Has to be read here, since inserting the entry below replaces the connection's last row
      // id.
      contentId = sqlite3_last_insert_rowid(db_);
    }
    // A content already stored comes straight here, so a repeated copy costs one small row and no
    // write of its bytes.
    sqlite3_bind_int64(insertEntry_->get(), 1, copiedAt);
    sqlite3_bind_int64(insertEntry_->get(), 2, contentId);
    insertEntry_->step();
    insertEntry_->reset();
    std::int64_t entryId = sqlite3_last_insert_rowid(db_);
    exec(db_, "COMMIT");
    return entryId;
  }

  // The bytes of one content, whole.
  std::vector<char> read(std::int64_t contentId) {
    // Looks up the size and place first, then fills a buffer of exactly that size from the file or
    // from the row.
    sqlite3_bind_int64(contentById_->get(), 1, contentId);
    if (contentById_->step() != SQLITE_ROW) throw std::runtime_error("no such content");
    // Copied out because the column's memory belongs to the statement and is gone after the reset
    // below.
    std::string digest(static_cast<const char*>(sqlite3_column_blob(contentById_->get(), 0)),
                       static_cast<std::size_t>(sqlite3_column_bytes(contentById_->get(), 0)));
    auto size = static_cast<std::size_t>(sqlite3_column_int64(contentById_->get(), 1));
    bool file = sqlite3_column_int(contentById_->get(), 2) != 0;
    contentById_->reset();
    std::vector<char> bytes(size);
    if (file) {
      int fd = ::open((directory_ / "blobs" / hex(digest)).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw std::runtime_error("open blob");
      std::size_t done = 0;
      // A read may return less than was asked for. An end of file before `size` bytes is an error,
      // so a shortened file is never returned as a whole content.
      while (done < size) {
        ssize_t got = ::read(fd, bytes.data() + done, size - done);
        if (got <= 0) throw std::runtime_error("read blob");
        done += static_cast<std::size_t>(got);
      }
      ::close(fd);
    } else {
      // Incremental blob I/O reads the overflow chain straight into our
      // buffer: one copy less than sqlite3_column_blob.
      sqlite3_blob* blob = nullptr;
      // Opens the column of the row with this id; the 0 asks for reading only. The blob calls work
      // on the stored value directly and need no SELECT of the bytes.
      check(sqlite3_blob_open(db_, "main", "content", "bytes", contentId, 0, &blob), db_, "blob_open");
      check(sqlite3_blob_read(blob, bytes.data(), static_cast<int>(size), 0), db_, "blob_read");
      sqlite3_blob_close(blob);
    }
    return bytes;
  }

  // Removes one entry and its content when no other entry names it, as
  // eviction does.
  void remove(std::int64_t entryId) {
    exec(db_, "BEGIN IMMEDIATE");
    sqlite3_bind_int64(entryContent_->get(), 1, entryId);
    std::int64_t contentId = 0;
    if (entryContent_->step() == SQLITE_ROW) contentId = sqlite3_column_int64(entryContent_->get(), 0);
    entryContent_->reset();
    sqlite3_bind_int64(deleteEntry_->get(), 1, entryId);
    deleteEntry_->step();
    deleteEntry_->reset();
    // Asked after the entry's own row is deleted; before that, the entry itself would be found and
    // its content would never be freed.
    sqlite3_bind_int64(contentUsed_->get(), 1, contentId);
    bool used = contentUsed_->step() == SQLITE_ROW;
    contentUsed_->reset();
    // The file's name has to be saved here because the row holding the digest is deleted before
    // the file is. It stays empty when the content is still used or lies in the database.
    std::string unlinkAfter;
    if (!used) {
      sqlite3_bind_int64(contentById_->get(), 1, contentId);
      contentById_->step();
      if (sqlite3_column_int(contentById_->get(), 2) != 0) {
        unlinkAfter = hex(std::string(static_cast<const char*>(sqlite3_column_blob(contentById_->get(), 0)),
                                      static_cast<std::size_t>(sqlite3_column_bytes(contentById_->get(), 0))));
      }
      contentById_->reset();
      sqlite3_bind_int64(deleteContent_->get(), 1, contentId);
      deleteContent_->step();
      deleteContent_->reset();
    }
    exec(db_, "COMMIT");
    // Runs after the commit, as a transaction of its own, and only when a content was deleted,
    // since removing an entry alone frees next to nothing. Without a count it gives back every
    // free page, and remove's timings include that work.
    if (layout_.incrementalVacuum && !used) exec(db_, "PRAGMA incremental_vacuum");
    // After the commit: a crash between leaves an orphan file, which a
    // sweep at open can remove, never a row naming a missing file.
    if (!unlinkAfter.empty()) ::unlink((directory_ / "blobs" / unlinkAfter).c_str());
  }

  // Returns 0 when there is no such entry.
  std::int64_t contentOf(std::int64_t entryId) {
    sqlite3_bind_int64(entryContent_->get(), 1, entryId);
    std::int64_t contentId = entryContent_->step() == SQLITE_ROW ? sqlite3_column_int64(entryContent_->get(), 0) : 0;
    entryContent_->reset();
    return contentId;
  }

  // Everything beyond the newest `keep` entries, judged by id and not by copied_at, with the
  // newest of them first. With ids 1 to 1002 and keep = 1000 it returns 1002 - 1000 = 2 ids, 2 and
  // then 1. SQLite takes OFFSET only after a LIMIT, and -1 means no limit.
  std::vector<std::int64_t> oldestEntries(std::int64_t keep) {
    std::vector<std::int64_t> ids;
    Statement s(db_, "SELECT id FROM entry ORDER BY id DESC LIMIT -1 OFFSET ?");
    sqlite3_bind_int64(s.get(), 1, keep);
    while (s.step() == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s.get(), 0));
    return ids;
  }

  // Counts a content once however many entries name it, and includes those in files. Unlike sum,
  // total gives 0.0 and not NULL for an empty table; as a double it is exact up to 2^53 bytes.
  std::uint64_t storedBytes() {
    Statement s(db_, "SELECT total(size) FROM content");
    s.step();
    return static_cast<std::uint64_t>(sqlite3_column_double(s.get(), 0));
  }

  std::string pragma(const char* name) {
    Statement s(db_, (std::string("PRAGMA ") + name).c_str());
    s.step();
    return reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
  }

  // Copies the journal's pages into the database and cuts the journal to zero length, so that a
  // disk measurement afterwards doesn't count the same pages twice.
  void checkpoint() { exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)"); }

  static constexpr std::size_t kFileThreshold = 64 * 1024;

 private:
  void open() {
    check(sqlite3_open((directory_ / "history.sqlite").c_str(), &db_), db_, "open");
    // Both only take effect on a new database, before its first table (and
    // page_size before WAL mode); on an existing one they do nothing.
    exec(db_, "PRAGMA page_size=" + std::to_string(layout_.pageSize));
    if (layout_.incrementalVacuum) exec(db_, "PRAGMA auto_vacuum=INCREMENTAL");
    // In WAL mode NORMAL syncs at checkpoints and not at each commit, so most inserts don't wait
    // for the disk and a few carry the cost.
    exec(db_, "PRAGMA synchronous=NORMAL");
    exec(db_, "PRAGMA journal_mode=WAL");
  }
  // Compiled once per connection, so the timed operations measure running the SQL and not parsing
  // it. Statements belong to their connection, which is why reopen has to call this again.
  void prepare() {
    findContent_ = std::make_unique<Statement>(db_, "SELECT id FROM content WHERE digest = ?");
    insertContent_ =
        std::make_unique<Statement>(db_, "INSERT INTO content(digest, size, in_file, bytes) VALUES (?, ?, ?, ?)");
    insertEntry_ = std::make_unique<Statement>(db_, "INSERT INTO entry(copied_at, content_id) VALUES (?, ?)");
    contentById_ = std::make_unique<Statement>(db_, "SELECT digest, size, in_file FROM content WHERE id = ?");
    entryContent_ = std::make_unique<Statement>(db_, "SELECT content_id FROM entry WHERE id = ?");
    deleteEntry_ = std::make_unique<Statement>(db_, "DELETE FROM entry WHERE id = ?");
    contentUsed_ = std::make_unique<Statement>(db_, "SELECT 1 FROM entry WHERE content_id = ? LIMIT 1");
    deleteContent_ = std::make_unique<Statement>(db_, "DELETE FROM content WHERE id = ?");
  }
  // All statements go first: sqlite3_close refuses, with SQLITE_BUSY, to close a connection that
  // still has some. Setting db_ to null keeps a second call from closing the same connection
  // twice.
  void close() {
    findContent_.reset();
    insertContent_.reset();
    insertEntry_.reset();
    contentById_.reset();
    entryContent_.reset();
    deleteEntry_.reset();
    contentUsed_.reset();
    deleteContent_.reset();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

  // Writes under a temporary name and then renames, so the final name never shows a half-written
  // file. Both names are in one directory, hence on one file system, as rename requires. O_TRUNC
  // clears whatever an interrupted run left under the temporary name.
  void writeFile(const std::string& digest, const std::string& bytes) {
    fs::path blobs = directory_ / "blobs";
    fs::path final = blobs / hex(digest);
    fs::path temporary = blobs / (hex(digest) + ".tmp");
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("create blob");
    writeAll(fd, bytes.data(), bytes.size());
    // Before the rename, so that the final name isn't given to data that has yet to reach the
    // disk.
    if (layout_.sync != Sync::none) ::fdatasync(fd);
    ::close(fd);
    if (::rename(temporary.c_str(), final.c_str()) != 0) throw std::runtime_error("rename blob");
    // Syncing the file doesn't cover its name; the rename is a change to the directory, which
    // needs a sync of its own to outlast a crash.
    if (layout_.sync == Sync::fileAndDirectory) {
      int dir = ::open(blobs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::fsync(dir);
      ::close(dir);
    }
  }

  fs::path directory_;
  Layout layout_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Statement> findContent_, insertContent_, insertEntry_, contentById_, entryContent_, deleteEntry_,
      contentUsed_, deleteContent_;
};

// A fixed seed gives the same sequence in every run. randomBytes and the shuffle in sizes share
// this one generator, so a change in how much either draws changes what follows.
std::mt19937_64 randomBits(20270104);

// Fills whole 8-byte words only; the last size % 8 bytes stay zero. A size of 20 gives 16 random
// bytes and 4 zeros.
std::string randomBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t word = randomBits();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

// Not computed from any content: it stands for the hash of the content numbered n. The store
// compares digests alone, so equal n means "the same content" and a new n means a new one,
// whatever the bytes are. The multiplier is odd, so different n give different seeds modulo 2^64.
std::string digestOf(std::uint64_t n) {
  std::string digest(32, '\0');
  std::mt19937_64 bits(n * 2654435761u + 1);
  for (std::size_t i = 0; i < 32; i += 8) {
    std::uint64_t word = bits();
    std::memcpy(digest.data() + i, &word, 8);
  }
  return digest;
}

void printRow(const char* layout, const char* size, const char* what, const Timings& t) {
  std::printf("| %-22s | %-7s | %-22s | %9.3f | %9.3f | %9.3f |\n", layout, size, what, t.quantile(0.5),
              t.quantile(0.9), t.mean());
}

// Fixed-size blobs: insert `count`, read them all back warm and cold, delete
// half, and see what the disk holds.
void sizes(const fs::path& scratch, bool quick) {
  struct Size {
    const char* name;
    std::size_t bytes;
    int count;
  };
  // Fewer repetitions for larger blobs: a full run stores about 39 MiB, 150 MiB and 300 MiB per
  // layout.
  const Size kSizes[] = {{"100KiB", 100 << 10, quick ? 50 : 400},
                         {"1MiB", 1 << 20, quick ? 20 : 150},
                         {"10MiB", 10 << 20, quick ? 5 : 30}};
  std::printf("\n| layout                 | size    | operation              | median ms | p90 ms    | mean ms   |\n");
  std::printf("|---|---|---|---:|---:|---:|\n");
  std::vector<std::string> sizeRows;
  for (const Size& size : kSizes) {
    std::vector<std::string> blobs;
    // At most 20 buffers bound the memory to 200 MiB at the largest size. They are made once and
    // used for every layout, so all layouts store the same bytes.
    for (int i = 0; i < std::min(size.count, 20); ++i) blobs.push_back(randomBytes(size.bytes));
    for (const Layout& layout : kLayouts) {
      // Page size and vacuum mode take effect only in a new database. The previous layout's store
      // was destroyed at the end of its loop turn, so nothing has these files open.
      fs::remove_all(scratch);
      Store store(scratch, layout);
      Timings insert, warm, cold, remove;
      std::vector<std::int64_t> entries;
      for (int i = 0; i < size.count; ++i) {
        // Distinct content each time: the digest differs, the bytes are one
        // of a few random buffers (incompressible, like PNG).
        std::string digest = digestOf(static_cast<std::uint64_t>(i) + size.bytes);
        // Started after the digest is made, so that only the store's work is timed.
        auto start = Clock::now();
        entries.push_back(store.insert(digest, blobs[static_cast<std::size_t>(i) % blobs.size()], i));
        insert.add(start);
      }
      std::uint64_t stored = store.storedBytes();
      // Taken before the checkpoint, so pages that are both in the journal and in the database
      // count twice. That is the "with WAL" column; the next measurement is the "checkpointed"
      // one.
      std::uint64_t beforeCheckpoint = treeDiskBytes(scratch);
      store.checkpoint();
      std::uint64_t afterCheckpoint = treeDiskBytes(scratch);
      std::vector<std::int64_t> contents;
      for (std::int64_t id : entries) contents.push_back(store.contentOf(id));
      // Reads in random order, so that neighbouring contents aren't read one after another as they
      // were written.
      std::shuffle(contents.begin(), contents.end(), randomBits);
      // The first pass only fills the caches; the second is the one timed.
      for (int pass = 0; pass < 2; ++pass) {
        for (std::int64_t id : contents) {
          auto start = Clock::now();
          auto bytes = store.read(id);
          if (bytes.size() != size.bytes) throw std::runtime_error("short read");
          if (pass == 1) warm.add(start);
        }
      }
      for (std::int64_t id : contents) {
        // Reopening drops SQLite's own cache, and it comes first because opening reads the
        // database and would bring pages back into the kernel's cache. Both steps are outside the
        // timed part.
        store.reopen();
        dropCachedPages(scratch);
        auto start = Clock::now();
        auto bytes = store.read(id);
        cold.add(start);
        if (bytes.size() != size.bytes) throw std::runtime_error("short read");
      }
      // Every second entry, and as each has a content of its own, every second content. An odd
      // count removes one more than it leaves: 3 of 5 in the quick 10 MiB run.
      for (std::size_t i = 0; i < entries.size(); i += 2) {
        auto start = Clock::now();
        store.remove(entries[i]);
        remove.add(start);
      }
      store.checkpoint();
      std::uint64_t afterRemove = treeDiskBytes(scratch);
      std::uint64_t storedAfterRemove = store.storedBytes();
      printRow(layout.name, size.name, "insert (1 transaction)", insert);
      printRow(layout.name, size.name, "read whole, cached", warm);
      printRow(layout.name, size.name, "read whole, uncached", cold);
      printRow(layout.name, size.name, "delete (evict)", remove);
      // Each ratio divides by the bytes stored at that moment, so 1.0 means no overhead. The last
      // uses the total after the deletions: a database that keeps its freed pages has the same
      // size for half the contents, and shows about 2.
      char row[512];
      std::snprintf(row, sizeof row, "| %-22s | %-7s | %5d | %8.4f | %8.4f | %8.4f |", layout.name, size.name,
                    size.count, static_cast<double>(beforeCheckpoint) / static_cast<double>(stored),
                    static_cast<double>(afterCheckpoint) / static_cast<double>(stored),
                    static_cast<double>(afterRemove) / static_cast<double>(storedAfterRemove));
      // Kept back so that the timing table isn't broken up by rows of the second table.
      sizeRows.emplace_back(row);
    }
  }
  std::printf("\nDisk used / bytes stored (st_blocks of the database, its -wal and the blob files):\n\n");
  std::printf("| layout                 | size    | count | with WAL | checkpointed | after deleting half |\n");
  std::printf("|---|---|---:|---:|---:|---:|\n");
  for (const auto& row : sizeRows) std::printf("%s\n", row.c_str());
}

// A clipboard history's shape: 90% short text, 9% HTML copies (text + HTML),
// 1% images of 1 MiB drawn from 20 distinct ones; 1000 entries kept.
void mix(const fs::path& scratch, bool quick) {
  // Both counts exceed `keep`, so the quick run evicts as well.
  const int copies = quick ? 1500 : 5000;
  const std::int64_t keep = 1000;
  std::vector<std::string> images;
  for (int i = 0; i < 20; ++i) images.push_back(randomBytes(1 << 20));
  std::printf(
      "\nMix: %d copies (90%% text of 20-200 B, 9%% HTML copies of 2+20 KiB, 1%% 1 MiB images from 20 "
      "distinct), evicting beyond %lld entries\n\n",
      copies, static_cast<long long>(keep));
  std::printf(
      "| layout                 | text copy ms | html copy ms | image copy ms | evict ms | total s | disk MiB | "
      "stored MiB |\n|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Layout& layout : kLayouts) {
    fs::remove_all(scratch);
    Store store(scratch, layout);
    // Seeded anew for each layout, so all of them see the same order of kinds, the same text
    // lengths and the same images.
    std::mt19937_64 bits(7);
    Timings text, html, image, evict;
    auto begin = Clock::now();
    for (int i = 0; i < copies; ++i) {
      // 0 to 89 is text, 90 to 98 HTML and 99 an image, which gives the shares of 90, 9 and 1 in a
      // hundred.
      auto kind = bits() % 100;
      auto start = Clock::now();
      if (kind < 90) {
        store.insert(digestOf(1000000 + static_cast<std::uint64_t>(i)), randomBytes(20 + bits() % 180), i);
        text.add(start);
      } else if (kind < 99) {
        // Two contents of one copy; the store would take them in one
        // transaction, here two (the cost is close: small rows).
        store.insert(digestOf(2000000 + static_cast<std::uint64_t>(i)), randomBytes(2048), i);
        // Each kind's digests start at its own million, far more than the number of copies, so the
        // kinds never share a content. An HTML copy adds two entries, and in a full history two
        // are then evicted.
        store.insert(digestOf(3000000 + static_cast<std::uint64_t>(i)), randomBytes(20 * 1024), i);
        html.add(start);
      } else {
        auto which = bits() % images.size();
        // The digest depends on which image was drawn, so a repeat adds an entry and no bytes.
        // Once eviction has removed the last entry naming an image, its next copy stores it again.
        store.insert(digestOf(4000000 + which), images[which], i);
        image.add(start);
      }
      // Outside the copy's own timing but inside the total. Nothing is returned, and no eviction
      // is recorded, until there are more than `keep` entries.
      auto old = store.oldestEntries(keep);
      if (!old.empty()) {
        auto evictStart = Clock::now();
        // Each entry goes in a transaction of its own, and the sample covers all those evicted
        // after one copy.
        for (auto id : old) store.remove(id);
        evict.add(evictStart);
      }
    }
    double total = std::chrono::duration<double>(Clock::now() - begin).count();
    // The disk is measured without a checkpoint, so this figure includes the journal as the run
    // left it.
    std::printf("| %-22s | %12.3f | %12.3f | %13.3f | %8.3f | %7.2f | %8.1f | %10.1f |\n", layout.name,
                text.quantile(0.5), html.quantile(0.5), image.quantile(0.5), evict.quantile(0.5), total,
                static_cast<double>(treeDiskBytes(scratch)) / 1048576.0,
                static_cast<double>(store.storedBytes()) / 1048576.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path scratch = "/tmp/vesk-blob-placement";
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else {
      scratch = argv[i];
    }
  }
  try {
    std::printf("SQLite %s, WAL, synchronous=NORMAL; files: blobs >= %zu bytes beside the database\n",
                sqlite3_libversion(), Store::kFileThreshold);
    // Opens each layout once and prints the settings as SQLite reports them, which shows whether
    // they took effect before anything is timed.
    for (const Layout& layout : kLayouts) {
      fs::remove_all(scratch);
      Store store(scratch, layout);
      std::printf("  %s: page_size %s, auto_vacuum %s\n", layout.name, store.pragma("page_size").c_str(),
                  store.pragma("auto_vacuum").c_str());
    }
    sizes(scratch, quick);
    mix(scratch, quick);
    fs::remove_all(scratch);
  } catch (const std::exception& error) {
    // Reached before the final clean-up, so after an error the scratch directory is left as it
    // was.
    std::fprintf(stderr, "history_blob_placement: %s\n", error.what());
    return 1;
  }
  return 0;
}
