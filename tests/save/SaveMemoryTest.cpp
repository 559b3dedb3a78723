// A large capture is not held twice by save: the helper's file is checked
// and then moved or copied as it is. The bound is on the peak resident set of
// save and its helper, each measured on its own (the launcher's report is the
// larger of the two).

#include <gtest/gtest.h>

#include "ClipboardSnapshotFile.h"
#include "Pattern.h"
#include "SaveCommand.h"

namespace vesk::testing {
namespace {

constexpr std::uint64_t kPayload = std::uint64_t{100} << 20;
// 1.1 times the payload, and 16 MiB for the program itself.
constexpr long kBoundKilobytes = static_cast<long>(kPayload / 1024 * 11 / 10 + 16 * 1024);

class SaveMemoryTest : public SaveCommandTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SaveMemoryTest, HundredMebibyteCaptureStaysUnderOnePointOneTimesItsSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's own memory is not the program's";
#endif
  const auto owner = startOwner({"--selection", "CLIPBOARD", "blob=incr:" + std::to_string(kPayload)});
  const std::string file = GetParam() == "-" ? "-" : files_ / GetParam();
  ChildOptions options;
  options.timeout = std::chrono::seconds(110);
  const ChildResult result = save({"--maximum-bytes", "200000000", file}, {}, options);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_LT(result.maxResidentKilobytes, kBoundKilobytes);
  std::cout << "peak resident set: " << result.maxResidentKilobytes << " KiB (bound " << kBoundKilobytes << ")\n";

  const auto response = file == "-" ? decodeClipboardSnapshot(std::span(
                                          reinterpret_cast<const std::uint8_t*>(result.out.data()), result.out.size()))
                                    : readClipboardSnapshotFile(file);
  ASSERT_TRUE(response.snapshot);
  const Bytes& data = response.snapshot->items.at(0).representations.at(0).data;
  ASSERT_EQ(data.size(), kPayload);
  EXPECT_TRUE(data == patternBytes(0, kPayload));
}

INSTANTIATE_TEST_SUITE_P(Destinations, SaveMemoryTest, ::testing::Values("clip.plist", "-"), [](const auto& tested) {
  return std::string(tested.param == "-" ? "StandardOutput" : "File");
});

}  // namespace
}  // namespace vesk::testing
