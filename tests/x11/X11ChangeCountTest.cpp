// What the snapshot's sourceChangeCount holds on X11: the owner's window in
// the high half and the time the owner says it took the selection (its
// TIMESTAMP answer) in the low half. It stays the same while the ownership
// does and changes when the selection changes hands. An owner that gives no
// time gets a count unique to each run.

#include <gtest/gtest.h>

#include <algorithm>

#include "X11HelperFixture.h"

namespace vesk::testing {
namespace {

using X11ChangeCountTest = X11HelperTest;

std::int64_t sourceChangeCount(const HelperOutcome& outcome) {
  return outcome.file.at("snapshot").at("sourceChangeCount").get<std::int64_t>();
}

TEST_F(X11ChangeCountTest, SameOwnershipGivesTheSameCountInEveryRun) {
  ScriptedOwner owner = startOwner({"--selection", "CLIPBOARD", "a=text:1"});

  EXPECT_EQ(sourceChangeCount(capture("CLIPBOARD")), owner.identity());
  EXPECT_EQ(sourceChangeCount(capture("CLIPBOARD")), owner.identity());
}

TEST_F(X11ChangeCountTest, OwnerThatGivesNoTimestampGetsACountUniqueToEachRun) {
  // Its window alone cannot tell one content from the next, so no two runs
  // may give the same count, not even while nothing changes.
  const std::vector<std::vector<std::string>> owners{
      {"--selection", "CLIPBOARD", "TIMESTAMP=refuse", "a=text:1"},
      // Not listed, so not asked: some owners answer every target with their data.
      {"--selection", "CLIPBOARD", "--targets-list", "TARGETS,a", "a=text:1", "TIMESTAMP=text:not a time"},
  };
  for (const auto& arguments : owners) {
    SCOPED_TRACE(arguments[2]);
    ScriptedOwner owner = startOwner(arguments);
    const std::int64_t first = runUniqueCountOf(capture("CLIPBOARD").file);
    const std::int64_t second = runUniqueCountOf(capture("CLIPBOARD").file);
    EXPECT_NE(first, second);
    const std::vector<std::string> requests = owner.requests();
    const bool listed = arguments[2] != "--targets-list";
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "TIMESTAMP"), listed ? 2 : 0);
  }
}

TEST_F(X11ChangeCountTest, AnotherOwnerGivesAnotherCount) {
  std::int64_t first = 0;
  {
    ScriptedOwner owner = startOwner({"--selection", "CLIPBOARD", "a=text:1"});
    first = sourceChangeCount(capture("CLIPBOARD"));
  }
  ScriptedOwner owner = startOwner({"--selection", "CLIPBOARD", "a=text:1"});
  EXPECT_NE(sourceChangeCount(capture("CLIPBOARD")), first);
}

TEST_F(X11ChangeCountTest, SameClientTakingTheSelectionAgainGivesAnotherCount) {
  // The owner takes the selection again while the first run identifies it.
  ScriptedOwner owner = startOwner({"--selection", "CLIPBOARD", "a=text:1", "--on", "TIMESTAMP=retake"});
  EXPECT_EQ(capture("CLIPBOARD").file, failureFile("changed-during-read"));

  std::int64_t newTime = -1;
  for (const std::string& line : owner.process->linesSoFar()) {
    if (line.rfind("retook ", 0) == 0) newTime = std::stoll(line.substr(7));
  }
  ASSERT_GE(newTime, 0);
  const std::int64_t renewed = (std::int64_t{owner.window} << 32) | newTime;
  EXPECT_NE(renewed, owner.identity());
  EXPECT_EQ(capture("CLIPBOARD").file, snapshotFile(renewed, {{{"a", bytesOf("1")}}}));
}

}  // namespace
}  // namespace vesk::testing
