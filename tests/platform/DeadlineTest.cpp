// The one conversion from a deadline to what poll(2) waits for, and the run
// deadline's arithmetic, which both backends rely on.

#include "Deadline.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>

namespace vesk::platform {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(PollTimeoutTest, IsZeroOnceTheDeadlineHasPassed) {
  EXPECT_EQ(pollTimeout(Clock::now() - milliseconds(1)), 0);
  EXPECT_EQ(pollTimeout(Deadline::min()), 0);
}

TEST(PollTimeoutTest, RoundsUpSoThatAWaitNeverEndsBeforeItsDeadline) {
  // Far enough ahead that the clock cannot pass it between the two lines.
  const int timeout = pollTimeout(Clock::now() + hours(1) + microseconds(1));
  EXPECT_GT(timeout, 3'600'000 - 1'000);
  EXPECT_LE(timeout, 3'600'001);
  const int justAhead = pollTimeout(Clock::now() + hours(1));
  EXPECT_GE(timeout, justAhead);
}

TEST(PollTimeoutTest, ADeadlineBeyondWhatPollTakesWaitsTheLongestItCan) {
  EXPECT_EQ(pollTimeout(Deadline::max()), INT_MAX);
  EXPECT_EQ(pollTimeout(Clock::now() + hours(24 * 365)), INT_MAX);
}

TEST(DeadlineAfterTest, AddsWholeSecondsOrHasNoEndWhereTheClockCannotReach) {
  const Deadline start = Clock::now();
  EXPECT_EQ(deadlineAfter(start, 0), start);
  EXPECT_EQ(deadlineAfter(start, 60), start + std::chrono::seconds(60));
  EXPECT_EQ(deadlineAfter(start, std::numeric_limits<std::int64_t>::max()), Deadline::max());
}

}  // namespace
}  // namespace vesk::platform
