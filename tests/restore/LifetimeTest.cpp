// How long a restore lives: detached by default, attached with
// --foreground; it ends with status 0 when another client takes the
// clipboard or on SIGTERM/SIGINT. A snapshot without items clears the
// clipboard, and --item picks one of several.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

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
