// Every well-formed layout of the same snapshot reads back to the same
// values: offset and reference sizes of 1 to 8 bytes, counts in the marker or
// as integers of any width, keys as ASCII or UTF-16, entries in any order,
// integers of every width, strings in both encodings, shared objects.

#include <gtest/gtest.h>

#include <limits>

#include "ClipboardSnapshotFile.h"
#include "SnapshotFileShapes.h"

namespace vesk {
namespace {

using testing::defaultSnapshotResponse;
using testing::PropertyListBuilder;
using testing::snapshotFile;
using testing::SnapshotShape;

// Tries up to 1280 layouts (8 offset sizes, 8 reference sizes, 5 count widths, 2 key encodings, 2
// entry orders) against one expected response. The leaves keep their defaults, so a mismatch
// points at how sizes, counts or keys are read.
TEST(PropertyListVariants, EveryOffsetReferenceAndCountLayoutReadsTheSame) {
  const auto expected = defaultSnapshotResponse();
  for (unsigned offsetSize = 1; offsetSize <= 8; ++offsetSize) {
    for (unsigned referenceSize = 1; referenceSize <= 8; ++referenceSize) {
      for (const unsigned countWidth : {0u, 1u, 2u, 4u, 8u}) {
        for (const bool utf16Keys : {false, true}) {
          for (const bool reversed : {false, true}) {
            SnapshotShape shape;
            shape.utf16Keys = utf16Keys;
            shape.reversedEntries = reversed;
            // Offsets must fit the chosen size; wide references and counts
            // can push the last offsets past 255.
            const Bytes narrowest = snapshotFile(shape, {0, referenceSize, countWidth, {}, {}, {}});
            // The trailer is the last 32 bytes, and its byte 6, at size - 26, holds the offset
            // size. As 0 was asked for, that is the least width this file needs. If it says 2,
            // offsetSize 1 is skipped, since the last offsets would not fit in one byte.
            if (narrowest[narrowest.size() - 26] > offsetSize) continue;
            const Bytes file = snapshotFile(shape, {offsetSize, referenceSize, countWidth, {}, {}, {}});
            SCOPED_TRACE(::testing::Message()
                         << "offset " << offsetSize << ", reference " << referenceSize << ", count width " << countWidth
                         << ", UTF-16 keys " << utf16Keys << ", reversed " << reversed);
            EXPECT_EQ(decodeClipboardSnapshot(file), expected);
          }
        }
      }
    }
  }
}

TEST(PropertyListVariants, IntegersOfEveryWidthThatFit) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The rows fix how each width is read: 1, 2 and 4 bytes are unsigned, so a single byte FF is 255
  // and not -1, while 8 and 16 bytes are signed. A 16-byte -1 has both halves all ones, and kMax
  // in 16 bytes has a zero high half.
  const struct {
    std::int64_t value;
    unsigned width;
  } rows[] = {{0, 1},  {255, 1}, {0, 2},   {65535, 2}, {4294967295, 4}, {-1, 8},       {kMin, 8}, {kMax, 8},
              {42, 8}, {0, 16},  {-1, 16}, {kMin, 16}, {kMax, 16},      {1234567, 16}, {-42, 16}};
  for (const auto& row : rows) {
    SnapshotShape shape;
    shape.leaves.sourceChangeCount = [&](PropertyListBuilder& b) { return b.integer(row.value, row.width); };
    const auto response = decodeClipboardSnapshot(snapshotFile(shape));
    // Stops the test when there is no snapshot, because the next line dereferences it.
    ASSERT_TRUE(response.snapshot);
    EXPECT_EQ(response.snapshot->sourceChangeCount, row.value) << row.width << "-byte " << row.value;
  }
}

TEST(PropertyListVariants, StringsInBothEncodingsComeBackAsUtf8) {
  // A UTF-16 object counts units, not characters or bytes: the first row has 7 units, two of them
  // a surrogate pair, and comes back as 10 UTF-8 bytes. The NUL row passes its length of 3,
  // because a view made from the bare literal would end at the NUL.
  const struct {
    const char* name;
    testing::MakeObject make;
    std::string expected;
  } rows[] = {
      {"surrogate pair and accent", [](PropertyListBuilder& b) { return b.utf16(u"\U0001F600 caf\u00e9"); },
       "\xF0\x9F\x98\x80 caf\xC3\xA9"},
      {"ASCII text as UTF-16", [](PropertyListBuilder& b) { return b.utf16(u"public.text"); }, "public.text"},
      {"empty UTF-16", [](PropertyListBuilder& b) { return b.utf16(u""); }, ""},
      {"long ASCII with an extended count",
       [](PropertyListBuilder& b) { return b.ascii("application/x-some-rather-long-type-name"); },
       "application/x-some-rather-long-type-name"},
      {"NUL inside", [](PropertyListBuilder& b) { return b.ascii(std::string_view("a\0b", 3)); },
       std::string("a\0b", 3)},
  };
  for (const auto& row : rows) {
    SnapshotShape shape;
    shape.leaves.type = row.make;
    const auto response = decodeClipboardSnapshot(snapshotFile(shape));
    ASSERT_TRUE(response.snapshot) << row.name;
    EXPECT_EQ(response.snapshot->items.at(0).representations.at(0).type, row.expected) << row.name;
  }
}

TEST(PropertyListVariants, DataOfEveryCountWidth) {
  // Sizes lie on both sides of each limit: 14 is the last count that fits in the marker, 15 the
  // first that needs an integer after it, and 255 and 65535 are the largest that one and two bytes
  // hold.
  for (const std::size_t size : {0u, 14u, 15u, 255u, 256u, 65535u, 65536u, 70000u}) {
    Bytes bytes(size);
    // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so data read
    // from a slightly wrong offset differs. Byte 37 is 259, cut to 3.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    SnapshotShape shape;
    // The byteCount leaf stays 3 whatever the size here; the decoder returns counts without
    // comparing them to the data.
    shape.leaves.data = [&](PropertyListBuilder& b) { return b.data(bytes); };
    const auto response = decodeClipboardSnapshot(snapshotFile(shape));
    ASSERT_TRUE(response.snapshot);
    EXPECT_EQ(response.snapshot->items.at(0).representations.at(0).data, bytes) << size;
  }
}

TEST(PropertyListVariants, SharedObjectsAreReadOncePerReference) {
  // One item dictionary listed twice, holding one representation dictionary
  // listed twice; all keys, the type, the data and the counts are shared.
  PropertyListBuilder b;
  const auto type = b.string("image/png");
  const auto data = b.data({0x89, 'P', 'N', 'G'});
  const auto count = b.integer(4);
  const auto representation = b.dictionary({{b.ascii("type"), type}, {b.ascii("data"), data}});
  const auto item = b.dictionary({{b.ascii("representations"), b.array({representation, representation})}});
  // Two items of two representations make 4 types, and 4 bytes in each make 16. The single integer
  // object 4 serves as both typeCount and sourceChangeCount.
  const auto snapshot = b.dictionary({{b.ascii("byteCount"), b.integer(16)},
                                      {b.ascii("typeCount"), count},
                                      {b.ascii("items"), b.array({item, item})},
                                      {b.ascii("sourceChangeCount"), count}});
  const auto file = b.build(b.dictionary({{b.ascii("snapshot"), snapshot}}));

  const ClipboardSnapshotWire::Item::Representation png{"image/png", {0x89, 'P', 'N', 'G'}};
  ClipboardSnapshotWire expected;
  expected.sourceChangeCount = 4;
  expected.items = {{{png, png}}, {{png, png}}};
  expected.typeCount = 4;
  expected.byteCount = 16;
  // The extra parentheses keep the macro from taking the comma inside the braces as the start of
  // another argument.
  EXPECT_EQ(decodeClipboardSnapshot(file), (ClipboardSnapshotHelperResponse{expected, std::nullopt}));
}

}  // namespace
}  // namespace vesk
