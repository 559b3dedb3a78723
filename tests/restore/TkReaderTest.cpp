// Tk pastes from the restored clipboard, however large the text: Tk refuses a
// property larger than 400,000 bytes, so every property and every chunk of an
// incremental transfer must stay below that.

#include <gtest/gtest.h>

#include "RestoreFixture.h"

namespace vesk::testing {
namespace {

// Printable ASCII that does not repeat within a chunk, so that Tk's text
// conversion keeps every byte and a chunk out of place shows.
Bytes text(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>('!' + (i * 7 + i / 94) % 94);
  return bytes;
}

class TkReaderTest : public RestoreTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(TkReaderTest, TkPastesTheTextByteForByte) {
  const Bytes expected = text(GetParam());
  restoreSnapshot(snapshotOf({{{"UTF8_STRING", expected}}}));
  ChildOptions options;
  options.environment = environment();
  const ChildResult tk = runChild(VESK_PYTHON, {VESK_TK_READER, "UTF8_STRING"}, options);
  ASSERT_EQ(tk.exitStatus, 0) << tk.err;
  EXPECT_EQ(tk.out.size(), expected.size());
  EXPECT_TRUE(Bytes(tk.out.begin(), tk.out.end()) == expected);
}

// One mebibyte (one property before), twenty (chunks of one mebibyte before).
INSTANTIATE_TEST_SUITE_P(Sizes, TkReaderTest, ::testing::Values(std::size_t{1} << 20, std::size_t{20} << 20),
                         [](const ::testing::TestParamInfo<std::size_t>& size) {
                           return std::to_string(size.param >> 20) + "MiB";
                         });

}  // namespace
}  // namespace vesk::testing
