// A read the helper stops early must leave the owner able to serve. On
// Wayland the helper stops by closing its end of the pipe, which ends that
// one transfer and nothing else: wl-copy serves the next reader in full.

#include <gtest/gtest.h>

#include <algorithm>

#include "Pattern.h"
#include "WaylandHelperFixture.h"

namespace vesk::testing {
namespace {

using WaylandOwnerRecoveryTest = WaylandHelperTest;

TEST_F(WaylandOwnerRecoveryTest, WlCopyServesInFullAfterARefusal) {
  constexpr std::int64_t kLimit = 1000000;
  const Bytes content = patternBytes(0, 20000000);
  const auto wlCopy = startWlCopy(content, {"--type", "image/png"});

  const HelperOutcome outcome = capture("CLIPBOARD", {1, 64, kLimit});
  EXPECT_EQ(outcome.file, failureFile("byte-limit"));
// A sanitized helper takes twice the bound for itself.
#if !defined(__SANITIZE_ADDRESS__)
  // Nothing of the refused rest is kept.
  EXPECT_LT(outcome.process.maxResidentKilobytes, (kLimit >> 10) + 16 * 1024);
#endif

  // Bounded far beyond what serving 20 MB takes: only a stuck owner reaches it.
  ChildOptions options;
  options.environment = {sway_.environment(), "PATH=/usr/bin:/bin"};
  options.timeout = std::chrono::seconds(20);
  const ChildResult pasted = runChild(VESK_WL_PASTE_PATH, {"--no-newline", "--type", "image/png"}, options);
  ASSERT_FALSE(pasted.timedOut) << "wl-copy no longer serves its data";
  ASSERT_EQ(pasted.exitStatus, 0) << pasted.err;
  ASSERT_EQ(pasted.out.size(), content.size());
  EXPECT_TRUE(std::equal(content.begin(), content.end(), pasted.out.begin(),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

}  // namespace
}  // namespace vesk::testing
