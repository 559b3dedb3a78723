// The history's store on real SQLite files in private directories: what is
// recorded reads back byte for byte, equal copies are one entry and nothing
// else is, retention and pinning, the search index, files that are not ours
// or are damaged, permissions, and readers and writers side by side.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ClipboardHistory.h"
#include "HistoryDatabase.h"
#include "HistoryStore.h"
#include "HistoryTestItems.h"
#include "TemporaryDirectory.h"

namespace vesk::history {
namespace {

using testing::TemporaryDirectory;
using Kind = ClipboardHistoryError::Kind;
using test::bytes;
using test::item;
using test::Item;
using test::keepAll;

// Both types carry the same bytes, so an entry made here has two types but adds one distinct
// content. UTF8_STRING comes first, which is why the preview test expects that name as the
// preview's type.
Item text(std::string_view words) {
  return item({{"UTF8_STRING", bytes(words)}, {"text/plain;charset=utf-8", bytes(words)}});
}

// The HTML stands before the plain text on purpose, so that a preview or search index which simply
// took the first type would pick up the markup and fail the tests.
Item rich(std::string_view words, std::string_view html) {
  return item({{"text/html", bytes(html)}, {"text/plain;charset=utf-8", bytes(words)}});
}

// Gives repeatable bytes without storing fixtures. Adding i >> 8 shifts each block of 256, since i
// * 7 alone repeats after 256 steps: with seed 1, byte 0 is 31 and byte 256 is 32. Seeds that
// differ modulo 256 differ from the first byte on, because 31 is odd, and a size of 0 gives empty
// data.
Bytes image(std::size_t size, std::uint8_t seed) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + (i >> 8));
  return data;
}

// Keeps the order of the entries, so comparing the result with a literal list checks the order as
// well as the membership.
std::vector<std::int64_t> ids(const std::vector<ClipboardHistoryEntry>& entries) {
  std::vector<std::int64_t> out;
  for (const ClipboardHistoryEntry& entry : entries) out.push_back(entry.id);
  return out;
}

// For recordings that must succeed. It returns a value, so it can't use ASSERT: when nothing is
// recorded the test is marked as failed, goes on, and gets 0 as the id.
std::int64_t recordAt(HistoryStore& store, const Item& copied, std::int64_t time,
                      const Retention& retention = keepAll()) {
  const std::optional<Recorded> recorded = store.record(copied, "CLIPBOARD", time, retention);
  EXPECT_TRUE(recorded) << "nothing recorded";
  return recorded ? recorded->id : 0;
}

// Opens the file as a store or as a reader, expects that to throw, and returns the error's kind.
// The message is checked on the way: a single line that contains the path.
Kind kindOpening(const std::string& path, bool writing) {
  try {
    if (writing) {
      HistoryStore store(path);
    } else {
      ClipboardHistoryReader reader(path);
    }
  } catch (const ClipboardHistoryError& error) {
    EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << "one line: " << error.what();
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << "names the file: " << error.what();
    return error.kind();
  }
  // Reached when the file opened after all. The failure is already noted here, so the kind
  // returned next merely satisfies the signature, and a caller that expects Kind::missing still
  // fails.
  ADD_FAILURE() << "opened " << path;
  return Kind::missing;
}

// Runs SQL of the test's own on the file, outside the store.
void runSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // Copied before sqlite3_free releases the buffer. The check on the code waits until the
  // connection is closed, because ASSERT returns from the function at once and would otherwise
  // leave the connection open, perhaps with a lock on the file.
  const std::string reason = message != nullptr ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(code, SQLITE_OK) << reason;
}

// Returns the rows of SQLite's integrity check joined together. A sound database gives the single
// row "ok"; reported problems give other text, and a query that fails outright leaves the string
// empty, so comparing with "ok" covers all three.
std::string integrity(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::string result;
  sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += values[0];
        // Zero tells sqlite3_exec to go on with the next row; another value would abort the query
        // after the first problem.
        return 0;
      },
      &result, nullptr);
  sqlite3_close(db);
  return result;
}

// Gives each test a temporary directory of its own, so nothing recorded by one test is seen by the
// next.
class HistoryStoreTest : public ::testing::Test {
 protected:
  TemporaryDirectory directory;
  // Must stay declared after the directory, which its initialiser uses. The two directories above
  // the file don't exist yet, so the first store opened on this path has to create them.
  const std::string path = directory / "data/vesk-clipboard-snapshot/history.sqlite";
};

TEST_F(HistoryStoreTest, AnEntryReadsBackEveryTypeByteForByteInTheOwnersOrder) {
  // The size puts this content far above the others, and the zero byte set near its start would
  // expose any step that treats the data as a C string and stops there.
  Bytes binary = image(70'000, 3);
  binary[10] = 0;
  const Item copied = item({{"image/png", binary},
                            {"text/html", bytes("<b>caf\xc3\xa9</b>")},
                            {"text/plain;charset=utf-8", bytes("caf\xc3\xa9\n\ttab")},
                            {"application/x-empty", {}}});
  HistoryStore store(path);
  const std::optional<Recorded> recorded = store.record(copied, "PRIMARY", 1'700'000'000'123, keepAll());
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(recorded->added);

  const ClipboardHistoryReader reader(path);
  const ClipboardSnapshotHelperResponse response = reader.read(recorded->id);
  ASSERT_TRUE(response.snapshot);
  ASSERT_EQ(response.snapshot->items.size(), 1u);
  EXPECT_EQ(response.snapshot->items[0], copied);
  EXPECT_EQ(response.snapshot->typeCount, 4);
  // The HTML is 12 bytes and the plain text 10, as the accented letter takes two bytes in UTF-8;
  // the empty type adds nothing, so the total is 70,022.
  EXPECT_EQ(response.snapshot->byteCount, std::int64_t{70'000 + 12 + 10});

  const std::optional<ClipboardHistoryEntry> entry = reader.entry(recorded->id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->copiedAt, 1'700'000'000'123);
  EXPECT_EQ(entry->selection, "PRIMARY");
  EXPECT_EQ(entry->typeCount, 4);
  EXPECT_EQ(entry->byteCount, 70'022);
  EXPECT_FALSE(entry->pinned);
  // The plain text, control characters and all, not the HTML before it.
  EXPECT_EQ(entry->preview, "caf\xc3\xa9\n\ttab");
  EXPECT_EQ(entry->previewType, "text/plain;charset=utf-8");
  EXPECT_EQ(
      reader.types(recorded->id),
      (std::vector<ClipboardHistoryType>{
          {"image/png", 70'000}, {"text/html", 12}, {"text/plain;charset=utf-8", 10}, {"application/x-empty", 0}}));
  EXPECT_EQ(reader.readType(recorded->id, "image/png"), binary);
  // A type that was offered with no data reads back as empty bytes, while a type the entry doesn't
  // have gives no value. Callers rely on the two being told apart.
  EXPECT_EQ(reader.readType(recorded->id, "application/x-empty"), Bytes{});
  EXPECT_EQ(reader.readType(recorded->id, "image/jpeg"), std::nullopt);
  EXPECT_EQ(reader.entry(recorded->id + 1), std::nullopt);
  try {
    (void)reader.read(recorded->id + 1);
    ADD_FAILURE() << "read an entry that is not there";
  } catch (const ClipboardHistoryError& error) {
    EXPECT_EQ(error.kind(), Kind::noSuchEntry);
  }
}

TEST_F(HistoryStoreTest, ContentsHeldInTheirRowOrApartReadBackWholeAndAreShared) {
  HistoryStore store(path);
  // Around the size below which a content sits in its row.
  for (const std::size_t size : {std::size_t{0}, history_db::kInlineBytes - 1, history_db::kInlineBytes,
                                 history_db::kInlineBytes + 1, std::size_t{300'000}}) {
    SCOPED_TRACE(size);
    // The cast keeps the low eight bits of the size as the seed. Contents of different sizes are
    // distinct anyway, so seeds that happen to meet do no harm to the count below.
    const Bytes data = image(size, static_cast<std::uint8_t>(size));
    const std::int64_t first = recordAt(store, item({{"application/octet-stream", data}, {"text/plain", bytes("a")}}),
                                        static_cast<std::int64_t>(size) * 10 + 1);
    // The same bytes under another type name make a second entry that refers to the content
    // already stored, so this also reads one content through two entries, whether it sits in the
    // row or apart.
    const std::int64_t second =
        recordAt(store, item({{"application/x-other", data}}), static_cast<std::int64_t>(size) * 10 + 2);
    EXPECT_EQ(store.reader().readType(first, "application/octet-stream"), data);
    EXPECT_EQ(store.reader().readType(second, "application/x-other"), data);
    EXPECT_EQ(store.reader().types(second),
              (std::vector<ClipboardHistoryType>{{"application/x-other", static_cast<std::int64_t>(size)}}));
  }
  // Each size once, and "a" once.
  EXPECT_EQ(store.reader().stats().distinctContents, 6);
  EXPECT_EQ(integrity(path), "ok");
}

TEST_F(HistoryStoreTest, ItsFilesAreTheUsersAloneWhateverTheUmask) {
  // With a umask of 0 the system strips no permission bits, so the modes checked below are the
  // ones the store asked for itself. The umask belongs to the whole process and is put back before
  // the checks.
  const mode_t before = ::umask(0);
  {
    HistoryStore store(path);
    recordAt(store, text("secret-ish"), 1);
  }
  ::umask(before);
  struct stat status {};
  ASSERT_EQ(::stat((directory / "data/vesk-clipboard-snapshot").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((directory / "data").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // A link in the store's place is not followed.
  const std::string link = directory / "link.sqlite";
  // The link points at a history that is valid and readable, so the refusal can come from nothing
  // but the link itself.
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  EXPECT_EQ(kindOpening(link, true), Kind::unreadable);
}

// Each row: what is copied second, after `first`, and whether the two are one
// entry.
struct Duplicate {
  // Used as the trace label, so a failure names its row.
  const char* name;
  Item first;
  Item second;
  bool same;
};

TEST_F(HistoryStoreTest, OnlyACopyEqualInEveryTypeAndByteIsTheSameEntry) {
  const std::vector<Duplicate> cases{
      {"equal", rich("hello", "<b>hello</b>"), rich("hello", "<b>hello</b>"), true},
      {"same text, other HTML", rich("hello", "<b>hello</b>"), rich("hello", "<i>hello</i>"), false},
      {"one type more", text("hello"),
       item({{"UTF8_STRING", bytes("hello")}, {"text/plain;charset=utf-8", bytes("hello")}, {"TEXT", bytes("hello")}}),
       false},
      {"the same bytes under another type", item({{"text/plain", bytes("x")}}), item({{"STRING", bytes("x")}}), false},
      {"the types in another order", rich("a", "<p>a</p>"),
       item({{"text/plain;charset=utf-8", bytes("a")}, {"text/html", bytes("<p>a</p>")}}), false},
      {"one byte apart", item({{"image/png", image(5000, 1)}}),
       [] {
         // Flips the lowest bit of the very last byte. The length and the first 4,999 bytes still
         // agree, so a comparison by size or by a leading part would wrongly merge the two.
         Bytes changed = image(5000, 1);
         changed[4999] ^= 1;
         return item({{"image/png", changed}});
       }(),
       false},
  };
  for (const Duplicate& row : cases) {
    SCOPED_TRACE(row.name);
    // A fresh directory for each row keeps an earlier row's entries from matching or appearing in
    // the lists below.
    TemporaryDirectory own;
    HistoryStore store(own / "history.sqlite");
    const std::int64_t first = recordAt(store, row.first, 1000);
    // Separates the two copies in time. Without an entry between them, an equal copy that was
    // moved to the top would look the same as one that was left in place.
    const std::int64_t between = recordAt(store, text("between"), 2000);
    const std::optional<Recorded> second = store.record(row.second, "CLIPBOARD", 3000, keepAll());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->added, !row.same);
    const std::vector<ClipboardHistoryEntry> entries = store.reader().list(10);
    if (row.same) {
      // Moved to the top, keeping its id.
      EXPECT_EQ(second->id, first);
      EXPECT_EQ(ids(entries), (std::vector<std::int64_t>{first, between}));
      EXPECT_EQ(entries[0].copiedAt, 3000);
    } else {
      EXPECT_EQ(ids(entries), (std::vector<std::int64_t>{second->id, between, first}));
      EXPECT_EQ(store.reader().read(second->id).snapshot->items[0], row.second);
      EXPECT_EQ(store.reader().read(first).snapshot->items[0], row.first);
    }
  }
}

TEST_F(HistoryStoreTest, BytesWhoseDigestsMeetAreStillTwoContents) {
  HistoryStore store(path);
  // The two texts have the same length, so once their digests are made equal, comparing the bytes
  // is what is left to tell them apart.
  const std::int64_t x = recordAt(store, item({{"text/plain", bytes("x1")}}), 1000);
  const std::int64_t y = recordAt(store, item({{"text/plain", bytes("y1")}}), 2000);
  // What a collision of the 64-bit keys would leave: x's content under y's.
  runSql(path,
         "UPDATE content SET digest = (SELECT digest FROM content WHERE size = 2 ORDER BY id DESC LIMIT 1) "
         "WHERE id = (SELECT min(id) FROM content);");
  // Removing y takes its content away too, leaving x's row as the one stored under that digest.
  // Recording "y1" again then finds that row and has to notice that its bytes are "x1".
  const std::vector<std::int64_t> gone{y};
  EXPECT_EQ(store.remove(gone), 1);
  const std::int64_t again = recordAt(store, item({{"text/plain", bytes("y1")}}), 3000);
  EXPECT_NE(again, x);
  EXPECT_EQ(store.reader().readType(again, "text/plain"), bytes("y1"));
  EXPECT_EQ(store.reader().readType(x, "text/plain"), bytes("x1"));
  EXPECT_EQ(store.reader().stats().distinctContents, 2);
}

// The order follows the sequence of recording, not the time stamps: c is stamped 4000 yet stands
// above b at 5000, and copying a again with its old time still lifts it to the top.
TEST_F(HistoryStoreTest, NewestIsOnTopEvenWithinOneMillisecondOrWithAClockSetBack) {
  HistoryStore store(path);
  const std::int64_t a = recordAt(store, text("a"), 5000);
  const std::int64_t b = recordAt(store, text("b"), 5000);
  const std::int64_t c = recordAt(store, text("c"), 4000);
  EXPECT_EQ(ids(store.reader().list(10)), (std::vector<std::int64_t>{c, b, a}));
  EXPECT_EQ(recordAt(store, text("a"), 5000), a);
  EXPECT_EQ(ids(store.reader().list(10)), (std::vector<std::int64_t>{a, c, b}));
  // The second argument skips entries from the top: with a, c, b in the list, skipping one and
  // taking two gives c and b.
  EXPECT_EQ(ids(store.reader().list(2, 1)), (std::vector<std::int64_t>{c, b}));
}

TEST_F(HistoryStoreTest, EachDistinctByteStringIsStoredOnce) {
  // Held in an optional so that the store can be closed in the middle of the test, before the
  // file's size is measured.
  std::optional<HistoryStore> writing(std::in_place, path);
  HistoryStore& store = *writing;
  const Bytes picture = image(1 << 20, 9);
  for (int i = 0; i < 5; ++i) {
    // The same image under text that differs: five entries, one image.
    recordAt(store, item({{"image/png", picture}, {"text/plain", bytes("shot " + std::to_string(i))}}), 1000 + i);
  }
  // And once more as the same bytes under two types of one entry.
  recordAt(store, item({{"image/png", picture}, {"image/x-png", picture}}), 2000);
  const ClipboardHistoryStats stats = store.reader().stats();
  EXPECT_EQ(stats.entries, 6);
  EXPECT_EQ(stats.distinctContents, 6);  // the image and five texts
  // The image is 1,048,576 bytes, and each text from "shot 0" to "shot 4" is 6 bytes. The entry
  // with the image under two types adds no bytes.
  EXPECT_EQ(stats.distinctBytes, (1 << 20) + 5 * 6);
  // Once the journal is folded in, by the last connection's closing.
  writing.reset();
  // The margin of a tenth leaves room for the texts, indexes and page overhead, but a second copy
  // of the image would take the file to about twice the limit.
  EXPECT_LT(ClipboardHistoryReader(path).stats().fileBytes, 1.1 * (1 << 20)) << "the image is stored once";
}

TEST_F(HistoryStoreTest, TheSpaceOfEvictedBytesGoesBackToTheFileSystem) {
  {
    HistoryStore store(path);
    // The seeds make four different images, so no bytes are shared and each entry accounts for a
    // full mebibyte.
    for (int i = 0; i < 4; ++i) recordAt(store, item({{"image/png", image(1 << 20, static_cast<std::uint8_t>(i))}}), i);
    Retention small = keepAll();
    small.maxBytes = 1 << 20;
    // Four mebibytes against a limit of one: three entries have to go, and the last stays because
    // a total equal to the limit is allowed.
    EXPECT_EQ(store.evict(small, 10), 3);
  }
  EXPECT_LT(ClipboardHistoryReader(path).stats().fileBytes, 1.5 * (1 << 20));
}

TEST_F(HistoryStoreTest, RetentionEvictsTheOldestUnpinnedAndTheBytesNoEntryUses) {
  HistoryStore store(path);
  const Bytes shared = image(100'000, 4);
  // The oldest entry is pinned, so each eviction below has to pass over it, though by age it would
  // be the first to go.
  const std::int64_t pinnedOldest = recordAt(store, item({{"image/png", image(100'000, 5)}}), 1000);
  ASSERT_TRUE(store.setPinned(pinnedOldest, true));
  const std::int64_t old = recordAt(store, item({{"image/png", shared}, {"text/plain", bytes("old")}}), 2000);
  const std::int64_t middle = recordAt(store, item({{"image/png", shared}, {"text/plain", bytes("middle")}}), 3000);
  const std::int64_t young = recordAt(store, text("young"), 4000);

  // By count: the pinned entry stays, the oldest unpinned one goes, and the
  // image it shared stays for the entry that still uses it.
  Retention three = keepAll();
  three.maxEntries = 3;
  EXPECT_EQ(store.evict(three, 5000), 1);
  EXPECT_EQ(ids(store.reader().list(10)), (std::vector<std::int64_t>{young, middle, pinnedOldest}));
  EXPECT_EQ(store.reader().readType(middle, "image/png"), shared);
  // The pinned image and the shared one are 100,000 bytes each, "middle" is 6 and "young" is 5.
  // The 3 bytes of "old" have gone with their entry.
  EXPECT_EQ(store.reader().stats().distinctBytes, 200'000 + 6 + 5);

  // By age: older than 1.5 s at 5 s.
  Retention recent = keepAll();
  recent.maxAge = std::chrono::seconds(1);
  // The time given is 4500 and the limit one second, which puts the cutoff at 3500: the entry from
  // 3000 goes, the one from 4000 stays, and the pinned one from 1000 is exempt.
  EXPECT_EQ(store.evict(recent, 4500), 1);
  EXPECT_EQ(ids(store.reader().list(10)), (std::vector<std::int64_t>{young, pinnedOldest}));
  EXPECT_EQ(store.reader().stats().distinctBytes, 100'000 + 5) << "the shared image went with its last entry";

  // By bytes: never below what pinned entries hold.
  Retention tiny = keepAll();
  tiny.maxBytes = 10;
  // Evicting "young" is all that can be done. The pinned 100,000 bytes remain far over the limit
  // of 10, and the call returns normally instead of failing.
  EXPECT_EQ(store.evict(tiny, 5000), 1);
  EXPECT_EQ(ids(store.reader().list(10)), (std::vector<std::int64_t>{pinnedOldest}));
  EXPECT_EQ(store.reader().stats().distinctContents, 1);
  (void)old;

  // Recording applies the same rules at once; an item larger than the limit
  // by itself is not recorded.
  Retention two = keepAll();
  // The pinned entry counts towards the limit, so there is room for one more: recording "two"
  // pushes out "one".
  two.maxEntries = 2;
  recordAt(store, text("one"), 6000, two);
  const std::int64_t latest = recordAt(store, text("two"), 7000, two);
  EXPECT_EQ(ids(store.reader().list(10)), (std::vector<std::int64_t>{latest, pinnedOldest}));
  Retention small = keepAll();
  small.maxBytes = 1000;
  EXPECT_EQ(store.record(item({{"image/png", image(2000, 1)}}), "CLIPBOARD", 8000, small), std::nullopt);
  // The refused item must not cost others their place: both entries are still there, although what
  // they hold is itself over the limit of 1,000 bytes.
  EXPECT_EQ(store.reader().stats().entries, 2);
}

TEST_F(HistoryStoreTest, ATypeLargerThanTheDatabaseHoldsIsRefusedInOneLine) {
  HistoryStore store(path);
  recordAt(store, text("before"), 1000);
  // SQLite's own limit, a billion bytes by default, lowered for the test.
  sqlite3_limit(store.reader().state().db, SQLITE_LIMIT_LENGTH, 1000);
  try {
    store.record(item({{"text/plain", bytes("small")}, {"image/png", image(2000, 1)}}), "CLIPBOARD", 2000, keepAll());
    ADD_FAILURE() << "recorded a type larger than the limit";
  } catch (const ClipboardHistoryError& error) {
    EXPECT_EQ(error.kind(), Kind::full);
    EXPECT_NE(std::string(error.what()).find("image/png of 2000 bytes"), std::string::npos) << error.what();
  }
  EXPECT_EQ(store.reader().stats().entries, 1);
  // The item's first type was within the limit, so its bytes could have been written before the
  // second was refused. Finding just the content of "before" shows that nothing of the failed item
  // stays.
  EXPECT_EQ(store.reader().stats().distinctContents, 1);
}

TEST_F(HistoryStoreTest, PinDeleteAndClear) {
  HistoryStore store(path);
  const std::int64_t a = recordAt(store, text("alpha"), 1000);
  const std::int64_t b = recordAt(store, text("bravo"), 2000);
  const std::int64_t c = recordAt(store, text("charlie"), 3000);
  EXPECT_TRUE(store.setPinned(a, true));
  // No entry has this id, and pinning it reports false without throwing. Removing it below is
  // likewise passed over and left out of the count.
  EXPECT_FALSE(store.setPinned(c + 100, true));
  EXPECT_TRUE(store.reader().entry(a)->pinned);
  EXPECT_EQ(store.reader().stats().pinnedEntries, 1);

  const std::vector<std::int64_t> gone{b, c + 100};
  EXPECT_EQ(store.remove(gone), 1);
  EXPECT_TRUE(store.reader().search("bravo", 10).empty());
  // Returns how many entries went: b is already removed and a is pinned, so c is the one cleared.
  EXPECT_EQ(store.clear(false), 1);
  EXPECT_EQ(ids(store.reader().list(10)), (std::vector<std::int64_t>{a}));
  EXPECT_TRUE(store.setPinned(a, false));
  EXPECT_EQ(store.reader().stats().pinnedEntries, 0);
  EXPECT_TRUE(store.setPinned(a, true));
  EXPECT_EQ(store.clear(true), 1);
  const ClipboardHistoryStats stats = store.reader().stats();
  EXPECT_EQ(stats.entries, 0);
  EXPECT_EQ(stats.distinctContents, 0);
  EXPECT_EQ(stats.distinctBytes, 0);
  EXPECT_TRUE(store.reader().search("alpha", 10).empty());

  // Ids are never given again, so that one a picker showed never names
  // another entry.
  EXPECT_GT(recordAt(store, text("delta"), 4000), c);
  EXPECT_EQ(integrity(path), "ok");
}

TEST_F(HistoryStoreTest, SearchFindsWordsOfTheTextCaseInsensitivelyAndTakesAnyInputLiterally) {
  HistoryStore store(path);
  const std::int64_t fox = recordAt(store, text("The Quick brown FOX jumps"), 1000);
  const std::int64_t html = recordAt(store, rich("Straße und Café", "<span class=\"x\">Straße</span>"), 2000);
  // Holds words and signs that have a meaning in SQLite's full-text query language, so that the
  // queries below can show they are matched as ordinary text and cause no syntax error.
  const std::int64_t quoted = recordAt(store, text("say \"AND\" or NEAR(x) * -y"), 3000);
  recordAt(store, item({{"image/png", image(1000, 2)}}), 4000);
  const std::int64_t latin1 = recordAt(store, item({{"STRING", bytes("caf\xe9 latin")}}), 5000);

  struct Query {
    std::string text;
    std::vector<std::int64_t> found;
  };
  const std::vector<Query> queries{
      {"fox", {fox}},
      {"quick FOX", {fox}},
      {"fox quick", {fox}},
      {"jum", {fox}},    // the last word as a start
      {"qui fox", {}},   // only the last
      {"cafe", {html}},  // diacritics folded
      {"STRASSE", {}},   // but not spelled differently
      {"straße", {html}},
      {"span", {}},           // the markup is not the text
      {"\"AND\"", {quoted}},  // operators and quotes are words
      {"NEAR(x)", {quoted}},
      {"*", {}},
      {"", {}},
      {"latin", {}},  // not UTF-8: not indexed
      {"nothing-like-this", {}},
  };
  for (const Query& query : queries) {
    SCOPED_TRACE(query.text);
    EXPECT_EQ(ids(store.reader().search(query.text, 10)), query.found);
  }
  (void)latin1;
  // Newest first, and no more than asked.
  const std::int64_t fox2 = recordAt(store, text("another fox"), 6000);
  EXPECT_EQ(ids(store.reader().search("fox", 10)), (std::vector<std::int64_t>{fox2, fox}));
  EXPECT_EQ(ids(store.reader().search("fox", 1)), (std::vector<std::int64_t>{fox2}));
  // A word's start fills what whole words leave of the limit, newest first
  // together; whole words come first when the limit is reached.
  const std::int64_t foxes = recordAt(store, text("three foxes"), 7000);
  EXPECT_EQ(ids(store.reader().search("fox", 10)), (std::vector<std::int64_t>{foxes, fox2, fox}));
  // Two entries hold "fox" as a whole word and fill the limit, so the newer "foxes", which matches
  // as a start, is left out. With a limit of 10 above there was room for it, and it came first by
  // age.
  EXPECT_EQ(ids(store.reader().search("fox", 2)), (std::vector<std::int64_t>{fox2, fox}));
  EXPECT_EQ(ids(store.reader().search("foxe", 2)), (std::vector<std::int64_t>{foxes}));
}

TEST_F(HistoryStoreTest, ThePreviewIsTheStartOfTheBestTextCutAtACharacter) {
  HistoryStore store(path);
  // One byte short of the limit, so the two-byte letter added next begins on the last byte allowed
  // and ends beyond it. The preview has to drop the whole letter and be one byte shorter than the
  // limit.
  std::string longText(kClipboardHistoryPreviewBytes - 1, 'a');
  longText += "\xc3\xa9";  // splits at the limit
  longText += "tail";
  struct Row {
    const char* name;
    Item copied;
    std::string preview;
    std::string type;
  };
  // Two cases look alike but differ: a valid text that the limit cuts inside a character keeps its
  // start as the preview, while a text that itself ends in half a character isn't UTF-8 and gives
  // no preview.
  const std::vector<Row> rows{
      {"cut before a split character", text(longText), std::string(kClipboardHistoryPreviewBytes - 1, 'a'),
       "UTF8_STRING"},
      {"UTF-8 before Latin-1", item({{"STRING", bytes("caf\xe9")}, {"UTF8_STRING", bytes("caf\xc3\xa9")}}),
       "caf\xc3\xa9", "UTF8_STRING"},
      {"not UTF-8", item({{"text/plain", bytes("caf\xe9")}}), "", ""},
      {"unfinished at the end", item({{"text/plain", bytes("ab\xc3")}}), "", ""},
      {"HTML alone", item({{"text/html", bytes("<p>x</p>")}, {"image/png", image(10, 1)}}), "<p>x</p>", "text/html"},
      {"no text", item({{"image/png", image(10, 2)}}), "", ""},
  };
  std::int64_t time = 1000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::int64_t id = recordAt(store, row.copied, time += 1000);
    const std::optional<ClipboardHistoryEntry> entry = store.reader().entry(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->preview, row.preview);
    EXPECT_EQ(entry->previewType, row.type);
  }
}

TEST_F(HistoryStoreTest, WhatIsNotOurHistoryIsRefusedInOneLineAndLeftAsItWas) {
  struct Row {
    const char* name;
    // Gets the path of a file that doesn't exist yet and leaves there whatever the row is about.
    std::function<void(const std::string&)> make;
    Kind kind;
  };
  const std::vector<Row> rows{
      {"garbage", [](const std::string& file) { testing::writeFile(file, std::string(8192, 'x')); }, Kind::notHistory},
      {"another program's database",
       [](const std::string& file) { runSql(file, "CREATE TABLE notes(text); INSERT INTO notes VALUES ('mine');"); },
       Kind::notHistory},
      {"ours, of a newer schema",
       [](const std::string& file) {
         { HistoryStore store(file); }
         runSql(file, "PRAGMA user_version = 7;");
       },
       Kind::newerSchema},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TemporaryDirectory own;
    const std::string file = own / "history.sqlite";
    row.make(file);
    // Taken before either attempt and compared after both, so a change made by the reader or by
    // the writer is noticed.
    const std::string before = testing::readFile(file);
    EXPECT_EQ(kindOpening(file, false), row.kind);
    EXPECT_EQ(kindOpening(file, true), row.kind);
    EXPECT_EQ(testing::readFile(file), before) << "left as it was";
  }
  // A reader doesn't create the history it is asked for: a file that isn't there is reported as
  // missing.
  EXPECT_EQ(kindOpening(directory / "none.sqlite", false), Kind::missing);
}

TEST_F(HistoryStoreTest, ADamagedHistoryIsReportedNotCrashedOn) {
  {
    HistoryStore store(path);
    for (int i = 0; i < 200; ++i) {
      recordAt(store, rich("entry number " + std::to_string(i), "<p>" + std::to_string(i) + "</p>"), 1000 + i);
    }
    recordAt(store, item({{"image/png", image(300'000, 7)}}), 5000);
  }
  // Folds the write-ahead journal into the main file. Pages left in the journal would be read in
  // place of the damaged ones and could hide the damage.
  runSql(path, "PRAGMA wal_checkpoint(TRUNCATE);");
  // Every page after the first few overwritten: the header still says ours.
  std::string content = testing::readFile(path);
  // Starts at byte 12,288, leaving the first three blocks of 4,096 bytes alone. SQLite's header,
  // with the fields that identify the file, is at the very start and so survives.
  for (std::size_t at = 3 * 4096; at < content.size(); ++at) content[at] = static_cast<char>(at * 13);
  testing::writeFile(path, content);
  // Which call meets the damage first isn't fixed, and may even be the opening of the reader, so
  // all of them share one try block and the first error is kept.
  std::optional<Kind> kind;
  try {
    const ClipboardHistoryReader reader(path);
    for (const ClipboardHistoryEntry& entry : reader.list(1000)) (void)reader.read(entry.id);
    (void)reader.search("entry", 100);
    (void)reader.stats();
  } catch (const ClipboardHistoryError& error) {
    kind = error.kind();
    EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
  }
  ASSERT_TRUE(kind) << "the damage went unnoticed";
  EXPECT_TRUE(*kind == Kind::corrupt || *kind == Kind::notHistory) << static_cast<int>(*kind);
}

// A raw connection stands in for another program, so the transaction can be held open across the
// reads.
TEST_F(HistoryStoreTest, AReaderReadsWhileAWriterHoldsItsTransaction) {
  HistoryStore store(path);
  const std::int64_t first = recordAt(store, text("first"), 1000);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; UPDATE entry SET pinned = 1;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  const ClipboardHistoryReader reader(path);
  const std::vector<ClipboardHistoryEntry> seen = reader.list(10);
  ASSERT_EQ(ids(seen), (std::vector<std::int64_t>{first}));
  EXPECT_FALSE(seen[0].pinned) << "what was not committed is not seen";
  ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  // The same reader now sees the commit, which shows that its earlier read left no old view of the
  // database open.
  EXPECT_TRUE(reader.entry(first)->pinned);
}

TEST_F(HistoryStoreTest, AWriterToldToGiveUpDoesNotWaitOutAnothersLock) {
  // Declared before the store, which is given the flag and reacts to later changes of it, so the
  // flag outlives the store.
  std::atomic<bool> giveUp = false;
  HistoryStore store(path, giveUp);
  recordAt(store, text("first"), 1000);
  // Another program holds the lock until the record below has returned, or
  // for 8 s at most: a writer that waited instead of giving up would then get
  // the lock within its own 10 s, and record.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::promise<void> returned;
  std::thread holder([&, done = returned.get_future()] {
    done.wait_for(std::chrono::seconds(8));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  });
  // Set before the recording starts, so the writer finds the flag raised the first time it meets
  // the lock.
  giveUp = true;
  std::optional<Kind> kind;
  try {
    store.record(text("second"), "CLIPBOARD", 2000, keepAll());
  } catch (const ClipboardHistoryError& error) {
    kind = error.kind();
  }
  // Wakes the holder so that it needn't wait its full 8 s. The join has to come before the
  // connection is closed, because the thread still rolls back on it.
  returned.set_value();
  holder.join();
  sqlite3_close(other);
  EXPECT_EQ(kind, Kind::busy) << "the writer waited for the lock instead of giving up";
  giveUp = false;
  // With the flag lowered and the lock gone, the same store records normally. The count of two
  // then shows that the attempt given up left no entry behind.
  recordAt(store, text("second"), 2000);
  EXPECT_EQ(store.reader().stats().entries, 2);
}

TEST_F(HistoryStoreTest, TwoWritingProcessesNeitherLoseNorDamageAnything) {
  { HistoryStore store(path); }
  // The store above has created the file and closed again before the forks: the children don't
  // compete to create it, and no open SQLite connection is carried into a child process, which
  // SQLite doesn't allow.
  constexpr int kEach = 150;
  std::vector<pid_t> writers;
  for (int writer = 0; writer < 2; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child reports by its exit status: 0 for success, 1 for an exception, 2 for an item not
      // recorded. It leaves through _exit, so the copied test fixture isn't torn down there and
      // the directory isn't removed under the other writer.
      int status = 0;
      try {
        HistoryStore store(path);
        for (int i = 0; i < kEach; ++i) {
          // Shared bytes too, so that both count the same content's uses.
          const Item copied =
              item({{"text/plain", bytes("writer " + std::to_string(writer) + " #" + std::to_string(i))},
                    {"image/png", image(2000, static_cast<std::uint8_t>(i % 10))}});
          if (!store.record(copied, "CLIPBOARD", 1000 + i, keepAll())) status = 2;
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    writers.push_back(pid);
  }
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const ClipboardHistoryReader reader(path);
  const ClipboardHistoryStats stats = reader.stats();
  EXPECT_EQ(stats.entries, 2 * kEach);
  // The 300 texts are all different, while the seeds i % 10 give ten images used by both writers,
  // which makes 310 contents.
  EXPECT_EQ(stats.distinctContents, 2 * kEach + 10);
  EXPECT_EQ(integrity(path), "ok");
  // And every use counted: removing every entry leaves no bytes.
  HistoryStore store(path);
  // Clearing all 300 entries tests the counts of uses: had one come out too high when both
  // processes raised it, its image would still be there for the check below.
  EXPECT_EQ(store.clear(false), 2 * kEach);
  EXPECT_EQ(store.reader().stats().distinctContents, 0);
}

}  // namespace
}  // namespace vesk::history
