#pragma once

// What the tests of clipboard-snapshot-keep --history share: the real keeper
// in the foreground with its standard error in a file (and, where a case
// needs it, a file-size limit), a desktop and the keeper tests' harness
// following its captures, the history read back through
// ClipboardHistoryReader, and SQLite connections of the test's own to check
// the file and to hold its writer up. Every wait has a deadline and says
// what it waited for.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ClipboardHistory.h"
#include "Eventually.h"
#include "KeeperHarness.h"
#include "KeeperLock.h"
#include "TestDesktop.h"
#include "X11TestClient.h"

namespace vesk::testing {

using Types = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::seconds kPatience(60);

inline std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every type of entry `id` with its bytes, in order.
inline Types typesOf(const ClipboardHistoryReader& reader, std::int64_t id) {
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
inline std::string integrity(const std::string& path) { return Connection(path).run("PRAGMA integrity_check"); }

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
    // A keeper that ended a moment ago may still seem to be there (its
    // server has not yet seen its connection close): the new one would be
    // refused, or taken for watching before it does.
    if (!eventually([&] { return !keeperSeen(desktop); })) {
      return ::testing::AssertionFailure() << "the keeper before is still seen on the desktop";
    }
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
  // Whether any keeper holds the desktop's claim (or, on X11, the clipboard
  // manager's role).
  static bool keeperSeen(TestDesktop& desktop) {
    if (desktop.isX11()) {
      X11TestClient client(desktop.displayVariable().substr(std::string("DISPLAY=").size()));
      return client.selectionOwner("CLIPBOARD_MANAGER") != XCB_NONE ||
             client.selectionOwner("_VESK_CLIPBOARD_KEEPER") != XCB_NONE;
    }
    const std::string socket = desktop.displayVariable().substr(std::string("WAYLAND_DISPLAY=").size());
    return waylandKeeperProcess(socket, desktop.runtimeDirectory().path()) != 0;
  }

  int reap() {
    int status = -1;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
  }

  pid_t pid_ = 0;
  platform::FileDescriptor end_;
};

// One desktop, the keeper on it, and a directory of the test's for the
// history, the keeper's standard error and its home.
class KeeperHistoryBase : public ::testing::Test {
 protected:
  explicit KeeperHistoryBase(Backend backend) : desktop_(TestDesktop::start(backend)), harness_(*desktop_) {}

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

}  // namespace vesk::testing
