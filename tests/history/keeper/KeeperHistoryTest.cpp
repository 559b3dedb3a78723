// clipboard-snapshot-keep --history end to end, on a private Xvfb, a headless
// sway and the fake compositor announcing ext-data-control: the real keeper
// in the foreground (its standard error kept in a file), real owners and
// copy tools, and the history read back through ClipboardHistoryReader. What
// is recorded is every type byte for byte in the owner's order, newest
// first, across restarts, PRIMARY only when asked, an equal copy moved to
// the top, never a secret; a history that cannot be written is said once
// while keeping and serving go on; a paste is answered while a large content
// is being recorded; and a keeper killed while it records leaves a history
// that reads back whole. Captures are followed through the keeper's private
// directories (KeeperHarness); the store's writer is held up, where a case
// needs it, by a transaction of the test's own on the same file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BackendRows.h"
#include "ClipboardHistory.h"
#include "Eventually.h"
#include "HistoryStore.h"
#include "KeeperHarness.h"
#include "KeeperLock.h"
#include "Pattern.h"
#include "SensitiveContent.h"
#include "TestDesktop.h"
#include "X11TestClient.h"

namespace vesk::testing {
namespace {

using std::chrono::steady_clock;
using Types = std::vector<std::pair<std::string, std::string>>;

constexpr std::chrono::seconds kPatience(60);

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every type of entry `id` with its bytes, in order.
Types typesOf(const ClipboardHistoryReader& reader, std::int64_t id) {
  const ClipboardSnapshotHelperResponse response = reader.read(id);
  Types types;
  if (!response.snapshot || response.snapshot->items.empty()) return types;
  for (const auto& representation : response.snapshot->items.front().representations) {
    types.emplace_back(representation.type, text(representation.data));
  }
  return types;
}

// A connection of the test's own to a history, as another program writing
// it would hold one.
class Connection {
 public:
  explicit Connection(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << path;
    sqlite3_busy_timeout(db_, 10000);
  }
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The first column of every row, one a line; "error: ..." on failure.
  std::string run(const std::string& sql) {
    std::string rows;
    char* message = nullptr;
    const int code = sqlite3_exec(
        db_, sql.c_str(),
        [](void* out, int columns, char** values, char**) {
          if (columns > 0) *static_cast<std::string*>(out) += std::string(values[0] ? values[0] : "") + "\n";
          return 0;
        },
        &rows, &message);
    if (code != SQLITE_OK) rows = "error: " + std::string(message ? message : sqlite3_errstr(code));
    sqlite3_free(message);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// SQLite's own check of the whole file, and of its write-ahead log.
[[maybe_unused]] std::string integrity(const std::string& path) {
  return Connection(path).run("PRAGMA integrity_check");
}

// The real keeper in the foreground, its standard error going to a file.
class ForegroundKeeper {
 public:
  ~ForegroundKeeper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts `program` with `arguments` and --foreground, and returns once it
  // watches the desktop's clipboards.
  ::testing::AssertionResult start(TestDesktop& desktop, const std::vector<std::string>& environment,
                                   std::vector<std::string> arguments, const std::string& errors,
                                   std::optional<rlim_t> fileSizeLimit = std::nullopt,
                                   const std::string& program = VESK_KEEP_PATH) {
    arguments.insert(arguments.begin(), program);
    arguments.push_back("--foreground");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (err < 0 || null < 0) return ::testing::AssertionFailure() << "cannot open " << errors;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (fileSizeLimit) {
        // A file-size limit gives EFBIG, not the signal, to the writer.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{*fileSizeLimit, *fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(err, 2);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(err);
    ::close(null);
    if (pid_ < 0) return ::testing::AssertionFailure() << "cannot fork: " << std::strerror(errno);
    end_ = endOf(pid_);
    bool watching = false;
    if (desktop.isX11()) {
      // It takes the clipboard manager's role once its watchers are made.
      X11TestClient client(desktop.displayVariable().substr(std::string("DISPLAY=").size()));
      watching = eventually([&] { return client.selectionOwner("CLIPBOARD_MANAGER") != XCB_NONE || !running(); });
    } else {
      // It holds its lock before its watchers are made; a copy made between
      // the two is what the clipboard holds when it starts, which it
      // captures too.
      const std::string socket = desktop.displayVariable().substr(std::string("WAYLAND_DISPLAY=").size());
      watching = eventually(
          [&] { return waylandKeeperProcess(socket, desktop.runtimeDirectory().path()) == pid_ || !running(); });
    }
    if (!watching || !running()) {
      return ::testing::AssertionFailure() << "the keeper did not start watching: " << readFile(errors);
    }
    return ::testing::AssertionSuccess();
  }

  bool running() const { return pid_ > 0 && end_ && !ended(end_); }

  // Ends it with SIGTERM; its wait status.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    EXPECT_TRUE(ended(end_, std::chrono::milliseconds(30000))) << "the keeper did not end within 30 s of SIGTERM";
    return reap();
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap();
  }

 private:
  int reap() {
    int status = -1;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
  }

  pid_t pid_ = 0;
  platform::FileDescriptor end_;
};

class KeeperHistoryTest : public ::testing::TestWithParam<Backend> {
 protected:
  KeeperHistoryTest() : desktop_(TestDesktop::start(GetParam())), harness_(*desktop_) {}

  void TearDown() override {
    if (keeper_.running()) {
      const int status = keeper_.stop();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "the keeper ended with status " << status << ": " << errors();
    }
  }

  std::string store() const { return data_ / "history.sqlite"; }
  std::string errorsPath() const { return data_ / "keeper.err"; }
  std::string errors() const { return std::filesystem::exists(errorsPath()) ? readFile(errorsPath()) : ""; }

  // The keeper's: the desktop's, its TMPDIR, and a home of the test's.
  std::vector<std::string> environment() const {
    std::vector<std::string> environment = harness_.environment();
    environment.push_back("HOME=" + data_.path());
    environment.push_back("XDG_DATA_HOME=" + (data_ / "share"));
    return environment;
  }

  ::testing::AssertionResult startKeeper(const std::vector<std::string>& arguments,
                                         std::optional<rlim_t> fileSizeLimit = std::nullopt,
                                         const std::string& program = VESK_KEEP_PATH) {
    return keeper_.start(*desktop_, environment(), arguments, errorsPath(), fileSizeLimit, program);
  }

  // The history's entries now, newest first; none while there is no history.
  std::vector<ClipboardHistoryEntry> entries(const std::string& path) const {
    try {
      return ClipboardHistoryReader(path).list(1000);
    } catch (const ClipboardHistoryError& error) {
      if (error.kind() == ClipboardHistoryError::Kind::missing) return {};
      ADD_FAILURE() << error.what();
      return {};
    }
  }

  // Waits until the history's entries, newest first, hold exactly the
  // contents `expected`.
  ::testing::AssertionResult awaitContents(const std::string& path, const std::vector<Types>& expected) const {
    std::vector<Types> last;
    if (eventually(
            [&] {
              last.clear();
              const std::vector<ClipboardHistoryEntry> listed = entries(path);
              if (listed.size() != expected.size()) return false;
              const ClipboardHistoryReader reader(path);
              for (const ClipboardHistoryEntry& entry : listed) last.push_back(typesOf(reader, entry.id));
              return last == expected;
            },
            kPatience)) {
      return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "the history did not come to hold the " << expected.size() << " contents expected within "
            << kPatience.count() << " s; it holds " << last.size() << ":";
    for (const Types& content : last) {
      failure << "\n ";
      for (const auto& [type, bytes] : content) failure << " " << type << " (" << bytes.size() << " bytes)";
    }
    return failure << "\nthe keeper said: " << errors();
  }

  // The copy tool's content as a reader sees it: every type it offers, each
  // holding `content`.
  Types asCopied(const std::string& content) {
    Types types;
    for (const std::string& type : desktop_->listTypes()) types.emplace_back(type, content);
    return types;
  }

  // Copies `content` with the copy tool and waits for the keeper's capture
  // of it, the `ordinal`th since the start.
  std::unique_ptr<BackgroundProcess> copyAndAwait(const std::string& content, int ordinal) {
    auto copy = desktop_->startCopy(Bytes(content.begin(), content.end()));
    EXPECT_TRUE(harness_.awaitCaptureEnded(ordinal));
    return copy;
  }

  std::unique_ptr<TestDesktop> desktop_;
  KeeperHarness harness_;
  TemporaryDirectory data_;
  ForegroundKeeper keeper_;
};

// A scripted owner's script and what it offers, type by type.
struct Offer {
  std::vector<std::string> script;
  Types types;
};

Offer richOffer(TestDesktop& desktop, const std::string& textContent, std::size_t large) {
  return {{"text/plain=text:" + textContent, "text/html=hex:3c623e00ff3c2f623e", "image/png=hex:89504e470d0a1a0a00ff",
           "application/x-vesk-large=" + desktop.largeAction(large)},
          {{"text/plain", textContent},
           {"text/html", std::string("<b>\0\xff</b>", 9)},
           {"image/png", std::string("\x89PNG\r\n\x1a\n\x00\xff", 10)},
           {"application/x-vesk-large", text(patternBytes(0, large))}}};
}

TEST_P(KeeperHistoryTest, EveryCopyIsRecordedWithEveryTypeByteForByteNewestFirst) {
  ASSERT_TRUE(startKeeper({"--history-file", store()}));
  const Offer rich = richOffer(*desktop_, "kept text", 300000);
  DesktopOwner owner = desktop_->startOwner(rich.script);
  ASSERT_TRUE(harness_.awaitCaptureEnded(1));
  ASSERT_EQ(desktop_->listTypes().size(), rich.types.size());
  const auto copy = copyAndAwait("copied with the copy tool", 2);
  const Types copied = asCopied("copied with the copy tool");
  ASSERT_TRUE(awaitContents(store(), {copied, rich.types}));

  const std::vector<ClipboardHistoryEntry> listed = entries(store());
  ASSERT_EQ(listed.size(), 2u);
  for (const ClipboardHistoryEntry& entry : listed) {
    EXPECT_EQ(entry.selection, "CLIPBOARD");
    EXPECT_FALSE(entry.pinned);
  }
  EXPECT_GE(listed[0].copiedAt, listed[1].copiedAt);
  EXPECT_EQ(listed[1].typeCount, 4);
  EXPECT_EQ(errors(), "");
}

TEST_P(KeeperHistoryTest, ARestartedKeeperAddsToTheSameDefaultHistory) {
  const std::string defaultStore = data_ / "share/vesk-clipboard-snapshot/history.sqlite";
  ASSERT_TRUE(startKeeper({"--history"}));
  auto first = copyAndAwait("before the restart", 1);
  const Types before = asCopied("before the restart");
  ASSERT_TRUE(awaitContents(defaultStore, {before}));
  const int status = keeper_.stop();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << errors();

  // What the clipboard holds when it starts is captured again: the same
  // content, so the same entry.
  ASSERT_TRUE(startKeeper({"--history"}));
  ASSERT_TRUE(harness_.awaitCaptureEnded(2));
  const auto second = copyAndAwait("after the restart", 3);
  ASSERT_TRUE(awaitContents(defaultStore, {asCopied("after the restart"), before}));

  struct stat file {};
  struct stat directory {};
  ASSERT_EQ(::stat(defaultStore.c_str(), &file), 0);
  ASSERT_EQ(::stat((data_ / "share/vesk-clipboard-snapshot").c_str(), &directory), 0);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(directory.st_mode & 07777, 0700u);
}

TEST_P(KeeperHistoryTest, AnEqualCopyMovesItsEntryToTheTop) {
  ASSERT_TRUE(startKeeper({"--history-file", store()}));
  auto a = copyAndAwait("content A", 1);
  const Types contentA = asCopied("content A");
  auto b = copyAndAwait("content B", 2);
  const Types contentB = asCopied("content B");
  ASSERT_TRUE(awaitContents(store(), {contentB, contentA}));
  auto again = copyAndAwait("content A", 3);
  ASSERT_TRUE(awaitContents(store(), {contentA, contentB}));
  const std::vector<ClipboardHistoryEntry> listed = entries(store());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_GE(listed[0].copiedAt, listed[1].copiedAt);
}

TEST_P(KeeperHistoryTest, ASecretNeverReachesTheHistory) {
  const std::string secret = "hunter2 correct horse battery staple 6f1d";
  ASSERT_TRUE(startKeeper({"--history-file", store()}));
  DesktopOwner marked = desktop_->startOwner({"text/plain=text:" + secret, kPasswordManagerHint + "=text:secret"});
  ASSERT_TRUE(harness_.awaitCaptureEnded(1));
  // Recorded in the order they were kept: once the next copy is in, the
  // secret would have been before it.
  const auto next = copyAndAwait("after the secret", 2);
  ASSERT_TRUE(awaitContents(store(), {asCopied("after the secret")}));

  const auto searched = [&](const char* when) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const std::string file = store() + suffix;
      if (!std::filesystem::exists(file)) continue;
      EXPECT_EQ(readFile(file).find(secret), std::string::npos) << "the secret is in " << file << " " << when;
    }
  };
  searched("while the keeper runs");
  const int status = keeper_.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  searched("once the keeper ended");
  EXPECT_EQ(entries(store()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, KeeperHistoryTest, ::testing::ValuesIn(kEveryBackend), BackendName());

// Waits until PRIMARY, after its first `seen` changes, was emptied and held
// again: its owner went and the keeper took it.
::testing::AssertionResult awaitPrimaryBroughtBack(TestDesktop& desktop, std::size_t seen) {
  const auto end = steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const std::vector<SelectionChange> changes = desktop.changes(true);
    bool emptied = false;
    for (std::size_t i = seen; i < changes.size(); ++i) {
      if (!changes[i].held) emptied = true;
      if (changes[i].held && emptied) return ::testing::AssertionSuccess();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now());
    if (left.count() <= 0 || !desktop.awaitChange(changes.size(), true, left)) {
      return ::testing::AssertionFailure() << "PRIMARY was not emptied and held again by the keeper within 30 s";
    }
  }
}

struct PrimaryRow {
  const char* name;
  std::vector<std::string> arguments;
  bool recorded;
  std::vector<Backend> backends;
};

// The fake compositor keeps no PRIMARY.
const std::vector<PrimaryRow> kPrimaryRows{
    {"KeptButNotRecordedWithHistoryAlone", {"--primary", "--history"}, false, {kX11, kWlr}},
    {"RecordedWithHistoryPrimary", {"--history-primary"}, true, {kX11, kWlr}},
};

class KeeperHistoryPrimaryTest : public ::testing::TestWithParam<OnBackend<PrimaryRow>> {
 protected:
  KeeperHistoryPrimaryTest() : desktop_(TestDesktop::start(GetParam().backend)), harness_(*desktop_) {}
  std::unique_ptr<TestDesktop> desktop_;
  KeeperHarness harness_;
  TemporaryDirectory data_;
  ForegroundKeeper keeper_;
};

TEST_P(KeeperHistoryPrimaryTest, PrimaryIsRecordedOnlyWhenAsked) {
  const PrimaryRow& row = GetParam().row;
  const std::string store = data_ / "history.sqlite";
  std::vector<std::string> arguments = row.arguments;
  arguments.insert(arguments.end(), {"--history-file", store});
  ASSERT_TRUE(keeper_.start(*desktop_, harness_.environment(), arguments, data_ / "keeper.err"));

  DesktopOwner selected = desktop_->startOwner({"text/plain=text:selected with the mouse"}, true);
  ASSERT_TRUE(harness_.awaitCaptureEnded(1));
  // Brought back once it goes: its capture was handed on before that.
  const std::size_t seen = desktop_->changes(true).size();
  selected.process->stop();
  ASSERT_TRUE(awaitPrimaryBroughtBack(*desktop_, seen));
  EXPECT_EQ(desktop_->read("text/plain", true).out, "selected with the mouse");

  const std::string copied = "copied after the selection";
  auto copy = desktop_->startCopy(Bytes(copied.begin(), copied.end()));
  ASSERT_TRUE(harness_.awaitCaptureEnded(2));
  std::vector<ClipboardHistoryEntry> listed;
  ASSERT_TRUE(eventually([&] {
    try {
      listed = ClipboardHistoryReader(store).list(10);
    } catch (const ClipboardHistoryError&) {
      return false;
    }
    return !listed.empty() && listed.front().preview == copied;
  })) << "the copy was not recorded: "
      << readFile(data_ / "keeper.err");
  ASSERT_EQ(listed.size(), row.recorded ? 2u : 1u);
  EXPECT_EQ(listed[0].selection, "CLIPBOARD");
  if (row.recorded) {
    EXPECT_EQ(listed[1].selection, "PRIMARY");
    EXPECT_EQ(typesOf(ClipboardHistoryReader(store), listed[1].id), (Types{{"text/plain", "selected with the mouse"}}));
  }
  const int status = keeper_.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(X11, KeeperHistoryPrimaryTest, ::testing::ValuesIn(rowsOn(kX11, kPrimaryRows)), RowName());
INSTANTIATE_TEST_SUITE_P(WaylandWlr, KeeperHistoryPrimaryTest, ::testing::ValuesIn(rowsOn(kWlr, kPrimaryRows)),
                         RowName());

}  // namespace
}  // namespace vesk::testing
