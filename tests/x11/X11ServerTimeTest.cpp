// Server times compare on the 32-bit ring the X clock wraps around.

#include <gtest/gtest.h>

#include "x11/X11ServerTime.h"

namespace vesk::platform::x11 {
namespace {

// `atOrAfter` is the expected answer for `time` measured against `reference`.
struct Comparison {
  const char* name;
  xcb_timestamp_t time;
  xcb_timestamp_t reference;
  bool atOrAfter;
};

// What decides is the distance from reference to time, modulo 2^32. From kLast - 2000 to 3000 it
// is 5001, well under half the ring, so 3000 counts as later although it is the smaller number.
TEST(X11ServerTimeTest, TimesCompareOnTheRing) {
  constexpr xcb_timestamp_t kLast = 0xFFFFFFFFu;
  // Exactly half the ring apart, neither time is at or after the other: both orders are expected
  // false. One tick less, 0x7FFFFFFF, is still ahead.
  constexpr xcb_timestamp_t kHalf = 0x80000000u;
  const Comparison comparisons[] = {
      {"equal", 5000, 5000, true},
      {"equal at the last tick", kLast, kLast, true},
      {"just after", 5001, 5000, true},
      {"just before", 4999, 5000, false},
      {"just after, across the wrap", 0, kLast, true},
      {"well after, across the wrap", 3000, kLast - 2000, true},
      {"just before, across the wrap", kLast, 0, false},
      {"well before, across the wrap", kLast - 2000, 3000, false},
      {"the last tick less than half the ring ahead", 5000 + kHalf - 1, 5000, true},
      {"half the ring ahead", 5000 + kHalf, 5000, false},
      {"half the ring behind", 5000, 5000 + kHalf, false},
      {"half the ring ahead, across the wrap", kHalf - 1000, kLast - 999, false},
      {"the last tick less than half the ring ahead, across the wrap", kHalf - 1001, kLast - 999, true},
  };
  for (const Comparison& c : comparisons) {
    EXPECT_EQ(isAtOrAfter(c.time, c.reference), c.atOrAfter) << c.name;
  }
}

}  // namespace
}  // namespace vesk::platform::x11
