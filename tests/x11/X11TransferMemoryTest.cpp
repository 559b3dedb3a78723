// What an owner says about the size of its answer must not decide what the
// helper reserves: an INCR announcement of almost 4 GiB for a few bytes is
// captured under a 1 GiB address-space limit, with memory that follows what
// actually arrived.

#include <gtest/gtest.h>

#include "Pattern.h"
#include "PlistOracle.h"
#include "X11HelperFixture.h"

namespace vesk::testing {
namespace {

constexpr rlim_t kAddressSpace = rlim_t{1} << 30;

struct OverannouncedCase {
  std::string name;
  std::uint64_t sent;
};

void PrintTo(const OverannouncedCase& row, std::ostream* out) { *out << row.name; }

class X11TransferMemoryTest : public X11HelperTest, public ::testing::WithParamInterface<OverannouncedCase> {};

TEST_P(X11TransferMemoryTest, HugeAnnouncementReservesNothingOfItsOwn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space at start";
#endif
  const std::uint64_t sent = GetParam().sent;
  const ScriptedOwner owner =
      startOwner({"--selection", "CLIPBOARD", "--chunk", "65536", "blob=incr-overannounced:" + std::to_string(sent)});

  TemporaryDirectory temporary;
  ChildOptions options;
  options.environment = {"DISPLAY=" + server_.display(), "TMPDIR=" + temporary.path()};
  const ChildResult result =
      runChild("/usr/bin/prlimit",
               {"--as=" + std::to_string(kAddressSpace), "--", VESK_HELPER_PATH, "--pasteboard-name", "CLIPBOARD",
                "--maximum-items", "1", "--maximum-types", "4", "--maximum-bytes", "4611686018427387904", "--output",
                temporary / "snapshot.plist"},
               options);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_TRUE(sameFile(loadWithPlistlib(temporary / "snapshot.plist"),
                       snapshotFile(owner.identity(), {{{"blob", patternBytes(0, sent)}}})));
  // A bound only a reservation of the announced size, or a copy of it,
  // could cross.
  EXPECT_LT(result.maxResidentKilobytes, 256 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Owners, X11TransferMemoryTest,
                         ::testing::Values(OverannouncedCase{"NineBytes", 9},
                                           OverannouncedCase{"SeveralChunks", 3 * 65536 + 17}),
                         CaseName());

}  // namespace
}  // namespace vesk::testing
