// clipboard-snapshot-keep --history when the history is in the way, on a
// private Xvfb and a headless sway (and, for what is not, the fake
// compositor announcing ext-data-control): a history that is not one, or of
// a newer version, is said once and left as it was while keeping and serving
// go on; a full disk (a small tmpfs) is said once and what fits is still
// recorded, and one that cannot be made (a file-size limit) is said once; a paste of a 100 MiB content is answered
// while that content waits to be recorded (the test holds the history's write lock until the paste is done); a keeper
// asked to stop while it waits for another program that holds the history ends; and a keeper killed at twenty moments
// of its recording leaves a history that SQLite finds whole and that reads back byte for byte.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BackendRows.h"
#include "ClipboardHistory.h"
#include "Eventually.h"
#include "HistoryStore.h"
#include "KeeperHistoryFixture.h"
#include "Pattern.h"
#include "posix/FileDescriptor.h"
#include "TestDesktop.h"

namespace vesk::testing {
namespace {

using std::chrono::steady_clock;

const std::string kLinePrefix = "clipboard-snapshot-keep: cannot record the history in ";

// The lines of `text`, each without its line end.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Runs `sql` on a new database at `path` through a connection of its own.
void makeDatabase(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(code, SQLITE_OK) << sql;
}

struct UnusableRow {
  const char* name;
  std::function<void(const std::string& path)> make;
  const char* reason;  // what the line says after the path
  std::vector<Backend> backends;
};

const std::vector<UnusableRow> kUnusableRows{
    {"Garbage",
     [](const std::string& path) { writeFile(path, std::string(8192, 'x')); },
     "is not a clipboard history (not an SQLite database)",
     {kX11, kWlr, kExt}},
    {"AnotherProgramsDatabase",
     [](const std::string& path) {
       makeDatabase(path, "CREATE TABLE notes(text); INSERT INTO notes VALUES ('mine');");
     },
     "is not a clipboard history (another program's",
     {kX11, kWlr, kExt}},
    {"OursOfANewerVersion",
     [](const std::string& path) {
       { history::HistoryStore made(path); }
       makeDatabase(path, "PRAGMA user_version = 99;");
     },
     "was written by a newer version",
     {kX11, kWlr, kExt}},
};

class KeeperHistoryUnusableTest : public KeeperHistoryBase,
                                  public ::testing::WithParamInterface<OnBackend<UnusableRow>> {
 protected:
  KeeperHistoryUnusableTest() : KeeperHistoryBase(GetParam().backend) {}
};

TEST_P(KeeperHistoryUnusableTest, IsSaidOnceAndLeftAsItWasWhileKeepingGoesOn) {
  const UnusableRow& row = GetParam().row;
  row.make(store());
  const std::string before = readFile(store());
  ASSERT_TRUE(startKeeper({"--history-file", store()}));
  auto first = copyAndAwait("first copy", 1);
  auto second = copyAndAwait("second copy", 2);
  // Still keeping: the copy comes back once its owner is gone.
  const std::size_t seen = desktop_->changes().size();
  second->stop();
  ASSERT_TRUE(awaitBroughtBack(*desktop_, seen));
  EXPECT_EQ(desktop_->read("").out, "second copy");
  ASSERT_TRUE(eventually([&] { return !errors().empty(); })) << "the keeper said nothing of the history";
  const int status = keeper_.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::vector<std::string> lines = linesOf(errors());
  ASSERT_EQ(lines.size(), 1u) << errors();
  EXPECT_TRUE(lines[0].starts_with(kLinePrefix + store() + ": " + row.reason)) << lines[0];
  EXPECT_EQ(readFile(store()), before) << "the file was changed";
}

INSTANTIATE_TEST_SUITE_P(X11, KeeperHistoryUnusableTest, ::testing::ValuesIn(rowsOn(kX11, kUnusableRows)), RowName());
INSTANTIATE_TEST_SUITE_P(WaylandWlr, KeeperHistoryUnusableTest, ::testing::ValuesIn(rowsOn(kWlr, kUnusableRows)),
                         RowName());
INSTANTIATE_TEST_SUITE_P(WaylandExt, KeeperHistoryUnusableTest, ::testing::ValuesIn(rowsOn(kExt, kUnusableRows)),
                         RowName());

// The heavier cases, on the two real servers: the keeper's side of them is
// the same on every backend.
class KeeperHistoryLoadTest : public KeeperHistoryBase, public ::testing::WithParamInterface<Backend> {
 protected:
  KeeperHistoryLoadTest() : KeeperHistoryBase(GetParam()) {}

  // An empty history, as a keeper that ran before left it.
  void makeHistory(const std::string& path) { history::HistoryStore made(path); }
};

// A tmpfs of `size` mounted on a directory of the test's, unmounted when it
// goes; skipped where mounting is not allowed.
class SmallFilesystem {
 public:
  explicit SmallFilesystem(const std::string& size) {
    const std::string options = "size=" + size + ",mode=0700";
    mounted_ = ::mount("tmpfs", directory_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallFilesystem() {
    if (mounted_) ::umount2(directory_.path().c_str(), MNT_DETACH);
  }
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  std::string operator/(const std::string& name) const { return directory_ / name; }
  std::uint64_t free() const {
    struct statvfs status {};
    if (::statvfs(directory_.path().c_str(), &status) != 0) return 0;
    return std::uint64_t{status.f_bavail} * status.f_frsize;
  }

 private:
  TemporaryDirectory directory_;
  bool mounted_ = false;
  std::string why_;
};

TEST_P(KeeperHistoryLoadTest, AFullDiskIsSaidOnceAndWhatFitsIsStillRecorded) {
  const SmallFilesystem disk("2m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs to fill (" << disk.why() << ")";
  const std::string full = disk / "history.sqlite";
  makeHistory(full);
  // What is left is enough for a small content, not for a large one.
  writeFile(disk / "filler", std::string(disk.free() - 384 * 1024, 'f'));

  ASSERT_TRUE(startKeeper({"--history-file", full}));
  DesktopOwner large = desktop_->startOwner({"image/png=" + desktop_->largeAction(700000)});
  ASSERT_TRUE(harness_.awaitCaptureEnded(1));
  DesktopOwner larger = desktop_->startOwner({"image/png=" + desktop_->largeAction(800000)});
  ASSERT_TRUE(harness_.awaitCaptureEnded(2));
  auto small = copyAndAwait("small enough to fit", 3);
  // Recorded in order: both large ones were tried first, on the same full disk.
  ASSERT_TRUE(awaitContents(full, {asCopied("small enough to fit")}));
  const std::size_t seen = desktop_->changes().size();
  small->stop();
  ASSERT_TRUE(awaitBroughtBack(*desktop_, seen));
  EXPECT_EQ(desktop_->read("").out, "small enough to fit");
  const int status = keeper_.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::vector<std::string> lines = linesOf(errors());
  ASSERT_EQ(lines.size(), 1u) << errors();
  EXPECT_TRUE(lines[0].starts_with(kLinePrefix + full + ": ")) << lines[0];
  EXPECT_NE(lines[0].find("full"), std::string::npos) << lines[0];
  EXPECT_EQ(integrity(full), "ok\n");
  EXPECT_EQ(entries(full).size(), 1u);
}

// A file-size limit far below what a new history takes (EFBIG, as a quota
// gives it): it cannot be made, which is said once, and keeping goes on.
TEST_P(KeeperHistoryLoadTest, AHistoryThatCannotBeMadeIsSaidOnce) {
  ASSERT_TRUE(startKeeper({"--history-file", store()}, rlim_t{16384}));
  auto first = copyAndAwait("first copy", 1);
  auto second = copyAndAwait("second copy", 2);
  const std::size_t seen = desktop_->changes().size();
  second->stop();
  ASSERT_TRUE(awaitBroughtBack(*desktop_, seen));
  EXPECT_EQ(desktop_->read("").out, "second copy");
  ASSERT_TRUE(eventually([&] { return !errors().empty(); })) << "the keeper said nothing of the history";
  const int status = keeper_.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<std::string> lines = linesOf(errors());
  ASSERT_EQ(lines.size(), 1u) << errors();
  EXPECT_TRUE(lines[0].starts_with(kLinePrefix + store() + ": ")) << lines[0];
}

TEST_P(KeeperHistoryLoadTest, APasteIsAnsweredWhileALargeContentWaitsToBeRecorded) {
  constexpr std::size_t kLarge = std::size_t{100} << 20;
  makeHistory(store());
  // The patient keeper: a reader of 100 MiB on a busy machine is not
  // dropped as stalled.
  ASSERT_TRUE(
      startKeeper({"--history-file", store(), "--maximum-bytes", "134217728"}, std::nullopt, VESK_PATIENT_KEEP_PATH));
  // Another writer holds the history from before the copy until after the
  // paste: the recording cannot end before the paste has.
  Connection writer(store());
  ASSERT_EQ(writer.run("BEGIN IMMEDIATE"), "");

  DesktopOwner owner = desktop_->startOwner(
      {"text/plain=text:the large copy", "application/x-vesk-large=" + desktop_->largeAction(kLarge)});
  ASSERT_TRUE(harness_.awaitCaptureEnded(1));
  const std::size_t seen = desktop_->changes().size();
  owner.process->stop();
  ASSERT_TRUE(awaitBroughtBack(*desktop_, seen, std::chrono::seconds(60)));
  const std::string expected = text(patternBytes(0, kLarge));
  const ChildResult pasted = desktop_->read("application/x-vesk-large");
  ASSERT_EQ(pasted.exitStatus, 0) << pasted.err;
  EXPECT_EQ(pasted.out.size(), kLarge);
  EXPECT_TRUE(pasted.out == expected) << "the paste differs from the copy";
  EXPECT_TRUE(entries(store()).empty()) << "recorded while another writer held the history";

  ASSERT_EQ(writer.run("ROLLBACK"), "");
  std::vector<ClipboardHistoryEntry> listed;
  ASSERT_TRUE(eventually([&] { return !(listed = entries(store())).empty(); }, kPatience))
      << "the large copy was not recorded once the history was free: " << errors();
  ASSERT_EQ(listed.size(), 1u);
  const ClipboardHistoryReader reader(store());
  EXPECT_EQ(typesOf(reader, listed[0].id),
            (Types{{"text/plain", "the large copy"}, {"application/x-vesk-large", expected}}));
}

TEST_P(KeeperHistoryLoadTest, AKeeperAskedToStopWhileAnotherProgramHoldsTheHistoryEnds) {
  makeHistory(store());
  ASSERT_TRUE(startKeeper({"--history-file", store()}));
  Connection writer(store());
  ASSERT_EQ(writer.run("BEGIN IMMEDIATE"), "");
  auto copy = copyAndAwait("not recorded", 1);
  // Said once the store's own wait for the lock has run out: the writer is
  // waiting again, in the middle of its recording, and the stop ends that
  // wait.
  ASSERT_TRUE(eventually([&] { return errors().find("locked") != std::string::npos; }, kPatience))
      << "the keeper did not say that the history is held: " << errors();
  const int status = keeper_.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << errors();
  ASSERT_EQ(writer.run("ROLLBACK"), "");
  EXPECT_EQ(integrity(store()), "ok\n");
  EXPECT_TRUE(entries(store()).empty());
}

// When the keeper is killed, counted from the end of its capture.
enum class Moment { captured, walWritten, walWrittenMore, recorded };

TEST_P(KeeperHistoryLoadTest, AKeeperKilledWhileItRecordsLeavesAHistoryThatReadsBackWhole) {
  makeHistory(store());
  const platform::FileDescriptor changes(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ASSERT_TRUE(changes);
  ASSERT_GE(::inotify_add_watch(changes.get(), data_.path().c_str(), IN_MODIFY), 0);
  // Writes to the write-ahead log since the last call.
  const auto walWrites = [&](int milliseconds) {
    int writes = 0;
    pollfd ready{changes.get(), POLLIN, 0};
    if (::poll(&ready, 1, milliseconds) != 1) return 0;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t got; (got = ::read(changes.get(), buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string(event->name) == "history.sqlite-wal") ++writes;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return writes;
  };
  const auto recorded = [&](const std::string& label) {
    for (const ClipboardHistoryEntry& entry : entries(store())) {
      if (entry.preview == label) return true;
    }
    return false;
  };

  std::map<std::string, Types> copied;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t size = (std::size_t{4} << 20) + static_cast<std::size_t>(round) * ((std::size_t{4} << 20) / 19);
    const std::string label = "copy " + std::to_string(round);
    const auto moment = static_cast<Moment>(round % 4);
    ASSERT_TRUE(startKeeper({"--history-file", store()}));
    DesktopOwner owner =
        desktop_->startOwner({"text/plain=text:" + label, "application/x-vesk-large=" + desktop_->largeAction(size)});
    copied[label] = {{"text/plain", label}, {"application/x-vesk-large", text(patternBytes(0, size))}};
    ASSERT_TRUE(harness_.awaitCaptureEnded(round + 1));
    walWrites(0);
    if (moment != Moment::captured) {
      // The first write, or one of the later ones, or the entry's commit,
      // whichever comes first; the last of them at the latest.
      const int wanted = moment == Moment::walWritten ? 1 : moment == Moment::walWrittenMore ? 4 + 7 * round : 0;
      int writes = 0;
      const auto end = steady_clock::now() + kPatience;
      while (!(wanted > 0 && writes >= wanted) && !recorded(label)) {
        ASSERT_LT(steady_clock::now(), end) << "the keeper neither wrote nor recorded " << label << ": " << errors();
        writes += walWrites(20);
      }
    }
    keeper_.kill();
    owner.process->stop();

    ASSERT_EQ(integrity(store()), "ok\n");
    const ClipboardHistoryReader reader(store());
    for (const ClipboardHistoryEntry& entry : reader.list(100)) {
      ASSERT_TRUE(copied.contains(entry.preview)) << "an entry no copy made: " << entry.preview;
      EXPECT_TRUE(typesOf(reader, entry.id) == copied[entry.preview]) << entry.preview << " does not read back whole";
    }
    if (moment == Moment::recorded) {
      EXPECT_TRUE(recorded(label)) << label;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, KeeperHistoryLoadTest, ::testing::Values(Backend::x11, Backend::waylandWlr),
                         BackendName());

}  // namespace
}  // namespace vesk::testing
