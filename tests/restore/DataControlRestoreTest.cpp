// clipboard-snapshot-restore through ext-data-control, which no compositor in
// Debian 12 offers: on the fake compositor announcing it alone, beside
// wlr-data-control (which it then refuses) and, as the baseline, wlr alone.
// The helper reads back what restore serves; the scripted owner takes the
// clipboard from it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "FakeCompositorServer.h"
#include "Pattern.h"
#include "RestoreFixture.h"

namespace vesk::testing {
namespace {

class DataControlRestoreTest : public ::testing::TestWithParam<Announced> {
 protected:
  std::vector<std::string> environment() const { return {fake_.environment(), "PATH=/usr/bin:/bin"}; }

  // Restores a file holding `items` with `options` (detached: it returns
  // once restore owns the selection) and expects status 0, silently.
  void restoreItems(const std::vector<Representations>& items, std::vector<std::string> options = {}) {
    const std::string file = files_ / "restored.plist";
    writeSnapshot(file, snapshotOf(items));
    options.push_back(file);
    ChildOptions childOptions;
    childOptions.environment = environment();
    const ChildResult result = runChild(VESK_RESTORE_PATH, options, childOptions);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
  }

  // What the helper reads from the selection `name`, against `items`.
  ::testing::AssertionResult capturedEquals(const std::string& name, const std::vector<Representations>& items) {
    const HelperOutcome outcome = runHelper({fake_.environment()}, name, {});
    return sameFile(outcome.file, snapshotFile(items.empty() ? 0 : runUniqueCountOf(outcome.file), items));
  }

  FakeCompositorServer fake_{GetParam(), {"--seat"}};
  TemporaryDirectory files_;
};

TEST_P(DataControlRestoreTest, RestoredSnapshotIsCapturedAgainAsItWas) {
  // Larger than a pipe holds, so that restore's loop serves it in pieces.
  const std::vector<Representations> items{{{"text/plain", bytesOf("h\xc3\xa9llo")},
                                            {"text/html", bytesOf("<b>h</b>")},
                                            {"application/octet-stream", {0x00, 0xFF, 0x00, 0x00, 0x0A, 0x0D}},
                                            {"empty/thing", {}},
                                            {"image/png", patternBytes(0, (std::uint64_t{4} << 20) + 3)}}};
  restoreItems(items);
  EXPECT_TRUE(capturedEquals("CLIPBOARD", items));
  // Served again, to another reader.
  EXPECT_TRUE(capturedEquals("CLIPBOARD", items));
}

TEST_P(DataControlRestoreTest, PrimaryIsRestoredAlone) {
  const WaylandOwner regular = startScriptedOwner(fake_.environment(), {"text/plain=text:regular"});
  restoreItems({{{"text/plain", bytesOf("primary")}}}, {"--pasteboard-name", "PRIMARY"});
  EXPECT_TRUE(capturedEquals("PRIMARY", {{{"text/plain", bytesOf("primary")}}}));
  EXPECT_TRUE(capturedEquals("CLIPBOARD", {{{"text/plain", bytesOf("regular")}}}));
}

TEST_P(DataControlRestoreTest, SnapshotWithoutItemsClearsTheClipboard) {
  const WaylandOwner owner = startScriptedOwner(fake_.environment(), {"text/plain=text:to be cleared"});
  ASSERT_TRUE(capturedEquals("CLIPBOARD", {{{"text/plain", bytesOf("to be cleared")}}}));
  restoreItems({});
  EXPECT_TRUE(capturedEquals("CLIPBOARD", {}));
}

TEST_P(DataControlRestoreTest, ForegroundRestoreEndsWithStatusZeroWhenCancelled) {
  const std::string file = files_ / "foreground.plist";
  writeSnapshot(file, snapshotOf({{{"text/plain", bytesOf("mine")}}}));
  WaylandTestClient client(fake_.socket());
  const std::int64_t seen = client.announcements(false);
  BackgroundOptions options;
  options.environment = environment();
  BackgroundProcess restore(VESK_RESTORE_PATH, {"--foreground", file}, options);
  ASSERT_TRUE(client.awaitAnnouncement(false, seen));
  EXPECT_TRUE(capturedEquals("CLIPBOARD", {{{"text/plain", bytesOf("mine")}}}));

  // Another client takes the clipboard: restore's source is cancelled.
  const WaylandOwner theirs = startScriptedOwner(fake_.environment(), {"text/plain=text:theirs"});
  EXPECT_EQ(restore.readLine(), std::nullopt);
  const int status = restore.stop();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(capturedEquals("CLIPBOARD", {{{"text/plain", bytesOf("theirs")}}}));
}

INSTANTIATE_TEST_SUITE_P(Announcements, DataControlRestoreTest, ::testing::ValuesIn(kEveryAnnouncement),
                         [](const ::testing::TestParamInfo<Announced>& tested) { return nameOf(tested.param); });

}  // namespace
}  // namespace vesk::testing
