// The helper writes the file in pieces, large payloads straight from the
// captured buffers; the file must be byte for byte the one-buffer encoding,
// whatever mix of small parts, large payloads and piece counts it holds.

#include <gtest/gtest.h>

#include <climits>

#include "ClipboardSnapshotHelperResponse.h"
#include "plist/PropertyListEncoder.h"
#include "posix/PosixFiles.h"
#include "ResponseBuilders.h"
#include "TemporaryDirectory.h"

namespace vesk {
namespace {

using testing::failureOf;
using testing::Item;
using testing::snapshotOf;

constexpr std::size_t kLarge = platform::EncodedPropertyList::kReferencedDataBytes;

Bytes patterned(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
  return bytes;
}

// Items of representations with the given data sizes, in order.
ClipboardSnapshotHelperResponse withSizes(std::vector<std::vector<std::size_t>> items) {
  std::vector<Item> built;
  std::uint8_t seed = 1;
  for (const auto& sizes : items) {
    Item item;
    for (const std::size_t size : sizes)
      item.representations.push_back({"type" + std::to_string(seed % 3), patterned(size, seed++)});
    built.push_back(std::move(item));
  }
  return snapshotOf(std::move(built));
}

struct Shape {
  std::string name;
  ClipboardSnapshotHelperResponse response;
};

class StreamedEncoding : public ::testing::TestWithParam<Shape> {};

TEST_P(StreamedEncoding, WrittenFileIsTheInMemoryEncoding) {
  const ClipboardSnapshotHelperResponse& response = GetParam().response;
  const Bytes expected = platform::PropertyListEncoder().encode(response);
  const platform::EncodedPropertyList pieces = platform::PropertyListEncoder().encodeInPieces(response);
  EXPECT_EQ(pieces.size, expected.size());

  testing::TemporaryDirectory directory;
  const auto handle = platform::openDirectoryNoFollow(directory.path());
  ASSERT_TRUE(handle);
  const auto spans = pieces.spans();
  platform::writeFileAtomically(*handle, "snapshot.plist", spans);
  const std::string written = testing::readFile(directory / "snapshot.plist");
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == std::string(expected.begin(), expected.end()));
}

// Large representations split the small parts into many pieces; over
// IOV_MAX of them take more than one gathered write.
std::vector<std::size_t> manyLarge(std::size_t count) {
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < count; ++i) sizes.push_back(i % 2 == 0 ? kLarge : kLarge + 1 + i);
  return sizes;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, StreamedEncoding,
    ::testing::Values(Shape{"failure", failureOf("byte-limit")}, Shape{"empty", snapshotOf({})},
                      Shape{"small", withSizes({{0, 1, 100}, {}})},
                      Shape{"justBelowReferenced", withSizes({{kLarge - 1}})},
                      Shape{"referencedOnly", withSizes({{kLarge}})},
                      Shape{"large", withSizes({{3 << 20, 5, 0, kLarge * 3 + 1}, {7, 2 << 20}})},
                      Shape{"largeFirstAndLast", withSizes({{kLarge + 5}, {16, 16}, {kLarge * 2}})},
                      Shape{"morePiecesThanOneWriteTakes", withSizes({manyLarge(IOV_MAX / 2 + 20), {1}})}),
    [](const auto& shape) { return shape.param.name; });

}  // namespace
}  // namespace vesk
