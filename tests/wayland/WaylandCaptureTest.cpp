// Successful captures from real owners on a headless sway, compared byte for
// byte through plistlib.

#include <gtest/gtest.h>

#include <ostream>

#include "Pattern.h"
#include "WaylandHelperFixture.h"

namespace vesk::testing {
namespace {

using WaylandCaptureTest = WaylandHelperTest;

// The file a run writes for a snapshot of one item holding `representations`,
// with the run's own change count, which must be a run-unique one.
nlohmann::json expectedSnapshot(const HelperOutcome& outcome, const Representations& representations) {
  const std::int64_t count = sourceChangeCountOf(outcome.file);
  EXPECT_GE(count, kLeastRunUniqueValue);
  return snapshotFile(count, {representations});
}

struct WlCopyCase {
  const char* name;
  Bytes content;
  std::vector<std::string> options;  // wl-copy's, besides --foreground
};

void PrintTo(const WlCopyCase& tested, std::ostream* out) { *out << tested.name; }

class WaylandWlCopyTest : public WaylandHelperTest, public ::testing::WithParamInterface<WlCopyCase> {};

TEST_P(WaylandWlCopyTest, EveryTypeHoldsTheCopiedBytes) {
  const auto wlCopy = startWlCopy(GetParam().content, GetParam().options);
  const bool primary =
      std::find(GetParam().options.begin(), GetParam().options.end(), "--primary") != GetParam().options.end();
  // wl-paste, an independent reader, says which types wl-copy offers.
  const std::vector<std::string> types = typesListedByWlPaste(primary);
  ASSERT_FALSE(types.empty());
  Representations expected;
  for (const std::string& type : types) expected.emplace_back(type, GetParam().content);

  const HelperOutcome outcome = capture(primary ? "PRIMARY" : "CLIPBOARD");

  EXPECT_TRUE(sameFile(outcome.file, expectedSnapshot(outcome, expected)));
  // The other selection stays apart: empty.
  EXPECT_EQ(capture(primary ? "CLIPBOARD" : "PRIMARY").file, snapshotFile(0, {}));
}

INSTANTIATE_TEST_SUITE_P(
    WlCopy, WaylandWlCopyTest,
    ::testing::Values(
        WlCopyCase{"Text", bytesOf("héllo wörld\n\ttabs"), {"--type", "text/plain;charset=utf-8"}},
        WlCopyCase{"BinaryWithNulBytes", {0x00, 0xFF, 0x00, 0x7F, 0x80, 0x0A, 0x0D, 0x00}, {"--type", "application/octet-stream"}},
        WlCopyCase{"Empty", {}, {"--type", "application/x-vesk-empty"}},
        WlCopyCase{"SeveralMebibytes", patternBytes(0, (std::uint64_t{6} << 20) + 7), {"--type", "application/octet-stream"}},
        WlCopyCase{"Primary", bytesOf("primary text"), {"--primary", "--type", "text/plain"}}),
    CaseName());

}  // namespace
}  // namespace vesk::testing
