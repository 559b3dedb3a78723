// Failures only Wayland shows, against real owners on a headless sway: an
// offer far beyond the limit, the compositor quitting mid-read. The failure
// table every backend shares is tests/capture/CaptureFailureTest.cpp.

#include <gtest/gtest.h>

#include <future>

#include "WaylandHelperFixture.h"

namespace vesk::testing {
namespace {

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
