// Content a password manager marked secret on a headless sway, from our
// data-control owner, which logs every request: refusing, only the mark is
// asked for and the file says "sensitive", with no byte of the password under
// TMPDIR; capturing, or with another mark, everything is read as usual.

#include <gtest/gtest.h>

#include <ostream>

#include "SensitiveContent.h"
#include "WaylandHelperFixture.h"

namespace vesk::testing {
namespace {

const std::string kPassword = "tr0ub4dor&3-wayland-password";

class WaylandSensitiveTest : public WaylandHelperTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(WaylandSensitiveTest, OwnerIsAskedForTheMarkAloneOrForEverything) {
  const MarkCase& c = GetParam();
  WaylandOwner owner =
      startOwner({"text/plain=text:" + kPassword, kPasswordManagerHint + "=text:" + c.mark, "TEXT=text:" + kPassword});
  TemporaryDirectory temporary;
  std::vector<std::string> extra;
  if (c.mode != nullptr) extra = {"--sensitive-content", c.mode};

  const HelperOutcome outcome = runHelperIn(temporary, {sway_.environment()}, "CLIPBOARD", extra);

  if (c.refused) {
    EXPECT_EQ(outcome.file, failureFile("sensitive"));
    EXPECT_EQ(owner.requests(), std::vector<std::string>{kPasswordManagerHint});
    EXPECT_EQ(filesHolding(temporary.path(), kPassword), std::vector<std::string>{});
    return;
  }
  ASSERT_TRUE(outcome.file.contains("snapshot")) << outcome.file.dump();
  EXPECT_EQ(outcome.file, snapshotFile(runUniqueCountOf(outcome.file), {{{"text/plain", bytesOf(kPassword)},
                                                                         {kPasswordManagerHint, bytesOf(c.mark)},
                                                                         {"TEXT", bytesOf(kPassword)}}}));
  std::vector<std::string> expected;
  // Refusing, an unmarked clipboard is asked for the mark once more first.
  if (c.mode != nullptr && std::string(c.mode) == "refuse") expected.push_back(kPasswordManagerHint);
  expected.insert(expected.end(), {"text/plain", kPasswordManagerHint, "TEXT"});
  EXPECT_EQ(owner.requests(), expected);
}

INSTANTIATE_TEST_SUITE_P(Marks, WaylandSensitiveTest, ::testing::ValuesIn(kMarkCases), CaseName());

// An owner that never writes the mark is asked nothing more: the capture
// fails as it does for any type that gets no answer.
using WaylandUnansweredMarkTest = WaylandHelperTest;

TEST_F(WaylandUnansweredMarkTest, FailsWithoutAskingForTheText) {
  WaylandOwner owner = startOwner({"text/plain=text:" + kPassword, kPasswordManagerHint + "=never"});
  TemporaryDirectory temporary;
  const HelperOutcome outcome = runHelperIn(temporary, {sway_.environment()}, "CLIPBOARD",
                                            {"--sensitive-content", "refuse", "--maximum-seconds", "2"});
  EXPECT_EQ(outcome.file, failureFile("unreadable-type"));
  // The owner logs the request before it ignores it, but nothing orders that
  // log line before the helper's deadline, so it is waited for.
  EXPECT_EQ(owner.process->readLine(), "send " + kPasswordManagerHint);
  EXPECT_EQ(owner.requests(), std::vector<std::string>{});
  EXPECT_EQ(filesHolding(temporary.path(), kPassword), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesk::testing
