// Content a password manager marked secret on a headless sway, in what only
// the Wayland owner can do (what holds on every backend is in
// tests/capture/SensitiveMarkTest.cpp): a mark that never comes.

#include <gtest/gtest.h>

#include <ostream>

#include "SensitiveContent.h"
#include "WaylandHelperFixture.h"

namespace vesk::testing {
namespace {

const std::string kPassword = "tr0ub4dor&3-wayland-password";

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
