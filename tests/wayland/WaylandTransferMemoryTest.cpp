// A pipe answer announces no size, so its buffer is reserved for the byte
// limit: that must cost address space only. Under a 1 GiB address-space
// limit and a limit of bytes far beyond it, a large answer is captured whole
// with memory that follows what arrived.

#include <gtest/gtest.h>

#include "Pattern.h"
#include "PlistOracle.h"
#include "WaylandHelperFixture.h"

namespace vesk::testing {
namespace {

using WaylandTransferMemoryTest = WaylandHelperTest;

TEST_F(WaylandTransferMemoryTest, LargeAnswerTakesAboutItsOwnSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space at start";
#endif
  // Just past a power of two, where a buffer grown by doubling holds the old
  // and the new copy at once.
  constexpr std::uint64_t kSent = (std::uint64_t{17} << 20) + 7;
  WaylandOwner owner = startOwner({"application/octet-stream=pattern:" + std::to_string(kSent)});

  TemporaryDirectory temporary;
  ChildOptions options;
  options.environment = {sway_.environment(), "TMPDIR=" + temporary.path()};
  // Measured by time(1), which starts the helper itself: a child of ours
  // would count our pages shared at the fork.
  const std::string peak = temporary / "peak-kilobytes";
  const ChildResult result =
      runChild("/usr/bin/time",
               {"--format=%M", "--output=" + peak, "/usr/bin/prlimit", "--as=" + std::to_string(rlim_t{1} << 30), "--",
                VESK_HELPER_PATH, "--pasteboard-name", "CLIPBOARD", "--maximum-items", "1", "--maximum-types", "4",
                "--maximum-bytes", "4611686018427387904", "--output", temporary / "snapshot.plist"},
               options);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  const nlohmann::json file = loadWithPlistlib(temporary / "snapshot.plist");
  EXPECT_TRUE(
      sameFile(file, snapshotFile(runUniqueCountOf(file), {{{"application/octet-stream", patternBytes(0, kSent)}}})));
  // The helper's own few megabytes besides the payload; a second copy of the
  // payload, or pages taken for the whole reservation, cross it.
  EXPECT_LT(std::stol(readFile(peak)), static_cast<long>((kSent >> 10) + 10 * 1024));
}

}  // namespace
}  // namespace vesk::testing
