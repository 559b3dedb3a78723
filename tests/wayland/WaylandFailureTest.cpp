// Every failure code, reached against real owners on a headless sway.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <ostream>

#include "WaylandHelperFixture.h"

namespace vesk::testing {
namespace {

struct FailureCase {
  const char* name;
  std::vector<std::string> owner;  // the scripted owner's arguments
  Limits limits;
  const char* failure;
  std::vector<std::string> requests;  // everything the owner is asked, in order
};

void PrintTo(const FailureCase& tested, std::ostream* out) { *out << tested.name; }

class WaylandFailureTest : public WaylandHelperTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WaylandFailureTest, ReadEndsWithTheFailure) {
  WaylandOwner owner = startOwner(GetParam().owner);

  EXPECT_EQ(capture("CLIPBOARD", GetParam().limits).file, failureFile(GetParam().failure));
  EXPECT_EQ(owner.requests(), GetParam().requests);
}

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    Owners, WaylandFailureTest,
    ::testing::Values(FailureCase{"ItemLimit", {"a=text:1"}, {0, 10, 100}, "item-limit", {}},
                      FailureCase{"TypeLimit", {"a=text:1", "b=text:2", "c=text:3"}, {1, 2, 100}, "type-limit", {}},
                      FailureCase{"ByteLimitInOneType", {"a=text:0123456789"}, {1, 1, 9}, "byte-limit", {"a"}},
                      FailureCase{"ByteLimitAcrossTypes",
                                  {"a=text:123456", "b=text:123456", "c=text:1"},
                                  {1, 3, 11},
                                  "byte-limit",
                                  {"a", "b"}},
                      FailureCase{"ByteLimitZero", {"a=empty", "b=text:x"}, {1, 2, 0}, "byte-limit", {"a", "b"}},
                      FailureCase{
                          "ByteLimitOwnerWritesForever", {"a=forever", "b=text:1"}, {1, 2, kMiB}, "byte-limit", {"a"}},
                      FailureCase{"EmptyItemWithoutTypes", {}, {1, 3, 100}, "empty-item", {}},
                      // Once the selection is replaced, the compositor answers for the
                      // old offer with nothing and no longer asks its owner.
                      FailureCase{"ChangedWhileAnswering",
                                  {"a=text:1", "b=text:2", "--on", "a=reselect"},
                                  {1, 3, 100},
                                  "changed-during-read",
                                  {"a"}},
                      FailureCase{"ChangedAtTheLastType",
                                  {"a=text:1", "b=text:2", "--on", "b=reselect"},
                                  {1, 3, 100},
                                  "changed-during-read",
                                  {"a", "b"}},
                      // Waits out the answer deadline once; the owner is asked nothing more.
                      FailureCase{"UnreadableTypeNeverWritten",
                                  {"a=text:1", "b=never", "c=text:3"},
                                  {1, 3, 100},
                                  "unreadable-type",
                                  {"a", "b"}}),
    CaseName());

using WaylandLimitTest = WaylandHelperTest;

TEST_F(WaylandLimitTest, OfferFarBeyondTheLimitIsRefusedWithoutBeingHeld) {
  constexpr std::int64_t kLimit = std::int64_t{16} << 20;
  WaylandOwner owner = startOwner({"a=forever"});

  const HelperOutcome outcome = capture("CLIPBOARD", {1, 1, kLimit});

  EXPECT_EQ(outcome.file, failureFile("byte-limit"));
  // Near the limit (it, a piece, the process itself, and under the
  // sanitizers the buffers they keep after release); nothing like a buffer
  // sized for what an owner could write.
  EXPECT_LT(outcome.process.maxResidentKilobytes * 1024, 8 * kLimit);
}

using WaylandUnavailableTest = WaylandHelperTest;

TEST_F(WaylandUnavailableTest, CompositorThatQuitsDuringTheReadIsUnavailable) {
  WaylandOwner owner = startOwner({"a=text:1", "b=never"});
  auto run = std::async(std::launch::async, [this] { return capture("CLIPBOARD"); });
  // The helper is waiting for b's data when the compositor goes.
  ASSERT_EQ(owner.process->readLine(), "send a");
  ASSERT_EQ(owner.process->readLine(), "send b");
  sway_.stop();

  EXPECT_EQ(run.get().file, failureFile("unavailable"));
}

}  // namespace
}  // namespace vesk::testing
