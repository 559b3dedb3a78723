// How long a restore lives: detached by default, attached with
// --foreground; it ends with status 0 when another client takes the
// clipboard or on SIGTERM/SIGINT. A snapshot without items clears the
// clipboard, and --item picks one of several.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "RestoreFixture.h"
#include "X11Requestor.h"

namespace vesk::testing {
namespace {

class LifetimeTest : public RestoreTest {
 protected:
  // A foreground restore of `response`, running once it owns CLIPBOARD.
  std::unique_ptr<BackgroundProcess> startForeground(const ClipboardSnapshotHelperResponse& response) {
    const std::string file = files_ / "foreground.plist";
    writeSnapshot(file, response);
    client_.watchSelection("CLIPBOARD");
    BackgroundOptions options;
    options.environment = environment();
    auto process =
        std::make_unique<BackgroundProcess>(VESK_RESTORE_PATH, std::vector<std::string>{"--foreground", file}, options);
    if (!client_.awaitOwnerChange()) throw std::runtime_error("the restore did not take the clipboard");
    return process;
  }

  // Waits for the process to end by itself (its output closes), then reaps it.
  static int awaitEnd(BackgroundProcess& process) {
    EXPECT_EQ(process.readLine(), std::nullopt);
    return process.stop();
  }
};

TEST_F(LifetimeTest, DetachedRestoreReturnsOnceItOwnsTheClipboardAndServesFromItsChild) {
  const std::string file = files_ / "detached.plist";
  writeSnapshot(file, snapshotOf({{{"UTF8_STRING", bytesOf("detached")}}}));
  // Returning at all means the serving child let go of our output.
  const ChildResult result = restore({file});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.out + result.err, "");
  const xcb_window_t owner = client_.selectionOwner("CLIPBOARD");
  ASSERT_NE(owner, XCB_WINDOW_NONE);
  EXPECT_EQ(xclipOut("UTF8_STRING").out, "detached");

  // Another owner ends the detached server: its window goes with its connection.
  X11Requestor watcher(server_.display());
  watcher.watchDestruction(owner);
  const auto xclip = startXclip(bytesOf("taken over"));
  watcher.awaitDestruction(owner);
  EXPECT_EQ(xclipOut("UTF8_STRING").out, "taken over");
}

// The detached server keeps none of its caller's descriptors beyond the
// standard three, as daemons do: by the time the restore returns, a lock held
// through one is free and a pipe's write end is closed, and it still serves.
TEST_F(LifetimeTest, DetachedServerLetsGoOfALockItInherited) {
  const std::string file = files_ / "locked.plist";
  writeSnapshot(file, snapshotOf({{{"UTF8_STRING", bytesOf("locked")}}}));
  const std::string lock = files_ / "lock";
  ChildOptions options;
  options.environment = environment();
  // flock(1) holds the lock on a descriptor the restore inherits.
  const ChildResult result = runChild(VESK_FLOCK, {lock, VESK_RESTORE_PATH, file}, options);
  ASSERT_EQ(result.exitStatus, 0) << result.err;

  const int descriptor = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  EXPECT_EQ(::flock(descriptor, LOCK_EX | LOCK_NB), 0) << "the lock is still held: " << std::strerror(errno);
  ::close(descriptor);
  EXPECT_EQ(xclipOut("UTF8_STRING").out, "locked");
}

TEST_F(LifetimeTest, DetachedServerClosesAPipeItInherited) {
  const std::string file = files_ / "piped.plist";
  writeSnapshot(file, snapshotOf({{{"UTF8_STRING", bytesOf("piped")}}}));
  const std::string pipe = files_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Open before the writer, so that opening the write end does not wait.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ChildOptions options;
  options.environment = environment();
  const ChildResult result =
      runChild("/bin/sh", {"-c", "exec \"$0\" \"$1\" 7>\"$2\"", VESK_RESTORE_PATH, file, pipe}, options);
  ASSERT_EQ(result.exitStatus, 0) << result.err;

  // End of file, not "try again": no writer is left.
  char byte = 0;
  EXPECT_EQ(::read(reader, &byte, 1), 0) << "the write end is still open: " << std::strerror(errno);
  ::close(reader);
  EXPECT_EQ(xclipOut("UTF8_STRING").out, "piped");
}

// Its display connection must not land on a standard descriptor the caller
// closed, where detaching would replace it with /dev/null.
TEST_F(LifetimeTest, DetachedServerServesWhenItsCallerClosedTheStandardDescriptors) {
  const std::string file = files_ / "closed.plist";
  writeSnapshot(file, snapshotOf({{{"UTF8_STRING", bytesOf("nothing open")}}}));
  ChildOptions options;
  options.environment = environment();
  const ChildResult result =
      runChild("/bin/sh", {"-c", "exec \"$0\" \"$1\" <&- >&- 2>&-", VESK_RESTORE_PATH, file}, options);
  ASSERT_EQ(result.exitStatus, 0);
  EXPECT_EQ(xclipOut("UTF8_STRING").out, "nothing open");
}

TEST_F(LifetimeTest, ForegroundRestoreEndsWithStatusZeroWhenAnotherClientTakesTheClipboard) {
  const auto restore = startForeground(snapshotOf({{{"UTF8_STRING", bytesOf("mine")}}}));
  EXPECT_EQ(xclipOut("UTF8_STRING").out, "mine");
  const auto xclip = startXclip(bytesOf("theirs"));
  const int status = awaitEnd(*restore);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

class StopSignalTest : public LifetimeTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, ForegroundRestoreEndsWithStatusZero) {
  const auto restore = startForeground(snapshotOf({{{"UTF8_STRING", bytesOf("mine")}}}));
  ASSERT_EQ(xclipOut("UTF8_STRING").out, "mine");
  ::kill(restore->pid(), GetParam());
  const int status = awaitEnd(*restore);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& tested) { return std::string(sigabbrev_np(tested.param)); });

TEST_F(LifetimeTest, SnapshotWithoutItemsClearsTheClipboard) {
  const auto xclip = startXclip(bytesOf("to be cleared"));
  ASSERT_NE(client_.selectionOwner("CLIPBOARD"), XCB_WINDOW_NONE);
  restoreSnapshot(snapshotOf({}));
  EXPECT_EQ(client_.selectionOwner("CLIPBOARD"), XCB_WINDOW_NONE);
}

TEST_F(LifetimeTest, ItemOptionPicksOneOfSeveralItems) {
  const std::string file = files_ / "two.plist";
  writeSnapshot(file, snapshotOf({{{"UTF8_STRING", bytesOf("zero")}}, {{"text/html", bytesOf("<p>one</p>")}}}));
  const ChildResult result = restore({"--item", "1", file});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const std::string recaptured = files_ / "recaptured.plist";
  ASSERT_EQ(save(recaptured).exitStatus, 0);
  const auto items = itemsIn(recaptured);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0] == itemsIn(file)[1]);
}

}  // namespace
}  // namespace vesk::testing
