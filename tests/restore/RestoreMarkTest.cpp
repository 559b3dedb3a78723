// A snapshot of content a password manager marked, saved with
// --allow-sensitive and restored: the restored clipboard offers the mark with
// the rest, so that it stays marked for every reader after it, save included.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "ClipboardSnapshotFile.h"
#include "RestoreFixture.h"

namespace vesk::testing {
namespace {

const std::string kHint = "x-kde-passwordManagerHint";
const std::string kPassword = "restored-Pa55word";

using RestoreMarkTest = RestoreTest;

TEST_F(RestoreMarkTest, RestoredClipboardStaysMarked) {
  const ScriptedOwner owner =
      startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:" + kPassword, kHint + "=text:secret"});
  const std::string saved = files_ / "marked.plist";
  const ChildResult captured = save(saved, {"--allow-sensitive"});
  ASSERT_EQ(captured.exitStatus, 0) << captured.err;

  const ChildResult restored = restore({saved});
  ASSERT_EQ(restored.exitStatus, 0) << restored.err;

  const ChildResult targets = xclipOut("TARGETS");
  ASSERT_EQ(targets.exitStatus, 0) << targets.err;
  std::vector<std::string> listed;
  std::istringstream lines(targets.out);
  for (std::string line; std::getline(lines, line);) listed.push_back(line);
  EXPECT_NE(std::find(listed.begin(), listed.end(), kHint), listed.end()) << targets.out;
  EXPECT_NE(std::find(listed.begin(), listed.end(), "UTF8_STRING"), listed.end()) << targets.out;
  EXPECT_EQ(xclipOut(kHint).out, "secret");

  // Saving the restored clipboard is refused like the original.
  const std::string again = files_ / "again.plist";
  const ChildResult refused = save(again);
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(readClipboardSnapshotFile(again).failure, "sensitive");
}

}  // namespace
}  // namespace vesk::testing
