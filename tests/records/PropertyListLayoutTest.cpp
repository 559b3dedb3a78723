// The byte-level choices of our writer that a reader cannot see in the values:
// narrowest integers (negative ones in 8 bytes), ASCII or UTF-16BE strings,
// the extended count form, and offsets and references no wider than needed.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "BinaryPropertyListLayout.h"
#include "plist/PropertyListEncoder.h"
#include "ResponseBuilders.h"

namespace vesk {
namespace {

using testing::bytesOf;
using testing::failureOf;
using testing::Item;
using testing::Layout;
using testing::LayoutObject;
using testing::manyItems;
using testing::narrowestWidth;
using testing::readLayout;
using testing::snapshotOf;

// Encodes and parses in one step; a malformed file throws from readLayout and so fails the calling
// test.
Layout layoutOf(const ClipboardSnapshotHelperResponse& response) {
  return readLayout(platform::PropertyListEncoder().encode(response));
}

// Header and payload lie next to each other in the file, so joining them gives back the object's
// exact bytes.
Bytes wholeObject(const LayoutObject& o) {
  Bytes out = o.header;
  out.insert(out.end(), o.payload.begin(), o.payload.end());
  return out;
}

// Markers 0x10 to 0x13 stand for 1, 2, 4 and 8 bytes, so 65536 takes four bytes although three
// would hold it. Negative values take all eight: a single FF is already the encoding of 255 and
// could not also mean -1.
TEST(PropertyListLayout, IntegersAreTheNarrowestTheFormatAllows) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t value;
    Bytes encoded;
  } cases[] = {{0, {0x10, 0x00}},
               {1, {0x10, 0x01}},
               {255, {0x10, 0xFF}},
               {256, {0x11, 0x01, 0x00}},
               {65535, {0x11, 0xFF, 0xFF}},
               {65536, {0x12, 0x00, 0x01, 0x00, 0x00}},
               {4294967295, {0x12, 0xFF, 0xFF, 0xFF, 0xFF}},
               {4294967296, {0x13, 0, 0, 0, 1, 0, 0, 0, 0}},
               {kMax, {0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
               {-1, {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
               {-256, {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
               {kMin, {0x13, 0x80, 0, 0, 0, 0, 0, 0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ClipboardSnapshotWire snapshot;
    snapshot.sourceChangeCount = c.value;
    const Layout layout = layoutOf({snapshot, std::nullopt});
    // typeCount and byteCount are 0, so the file holds three integer objects.
    std::vector<Bytes> integers;
    for (const LayoutObject* o : layout.ofKind(0x1)) integers.push_back(wholeObject(*o));
    // Three objects are expected even where values are equal, so integers are not merged the way
    // equal strings are.
    ASSERT_EQ(integers.size(), 3u);
    const Bytes zero{0x10, 0x00};
    // For 256 one object matches and the other two are zero. For 0 the value is the same as the
    // two zero counts, so all three match both expectations.
    EXPECT_EQ(std::count(integers.begin(), integers.end(), c.encoded), c.value == 0 ? 3 : 1);
    EXPECT_EQ(std::count(integers.begin(), integers.end(), zero), c.value == 0 ? 3 : 2);
  }
}

TEST(PropertyListLayout, AsciiTextIsAnAsciiStringAndOtherTextIsUtf16BigEndian) {
  const Layout layout = layoutOf(snapshotOf(
      {Item{{{"public.text", {}}, {std::string("nul\0del\x7f", 8), {}}, {"größe", {}}, {"x\U0001F600", {}}}}}));
  // 0x5B is kind 5 with count 11, the length of "public.text". NUL and 0x7F in the next string are
  // still ASCII, so it keeps kind 5 with count 8.
  EXPECT_EQ(layout.asciiString("public.text").marker, 0x5B);
  EXPECT_EQ(layout.asciiString(std::string("nul\0del\x7f", 8)).marker, 0x58);
  // Five characters give marker 0x65, then two bytes each with the high byte first. In UTF-8 the
  // same text would take seven bytes, so the count is of units, not of source bytes.
  EXPECT_EQ(wholeObject(layout.utf16String(u"gr\u00F6\u00DFe")),
            Bytes({0x65, 0x00, 'g', 0x00, 'r', 0x00, 0xF6, 0x00, 0xDF, 0x00, 'e'}));
  // Beyond the BMP: one surrogate pair, counted as two units.
  EXPECT_EQ(wholeObject(layout.utf16String(u"x\U0001F600")), Bytes({0x63, 0x00, 'x', 0xD8, 0x3D, 0xDE, 0x00}));
  EXPECT_EQ(layout.ofKind(0x6).size(), 2u) << "ASCII text must not be written as UTF-16";
}

TEST(PropertyListLayout, CountsFromFifteenOnTakeTheExtendedForm) {
  // The extended count is itself an integer object of the narrowest width: 15 becomes 0F 10 0F,
  // and 256 becomes 0F 11 01 00.
  const struct {
    std::size_t count;
    Bytes header;  // with the kind nibble 0
  } cases[] = {{1, {0x01}},
               {14, {0x0E}},
               {15, {0x0F, 0x10, 0x0F}},
               {16, {0x0F, 0x10, 0x10}},
               {255, {0x0F, 0x10, 0xFF}},
               {256, {0x0F, 0x11, 0x01, 0x00}},
               {65536, {0x0F, 0x12, 0x00, 0x01, 0x00, 0x00}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // One count serves three kinds at once: the number of items, the first item's data size and
    // its type length.
    auto items = manyItems(c.count, 1);
    items.front().representations.front().data = Bytes(c.count, 0x11);
    items.front().representations.front().type = std::string(c.count, 'k');
    const Layout layout = layoutOf(snapshotOf(std::move(items)));
    // Puts the kind into the empty high nibble of the first byte only; for an array of 256 the
    // header becomes AF 11 01 00.
    auto withKind = [&](std::uint8_t kind) {
      Bytes header = c.header;
      header[0] = static_cast<std::uint8_t>(header[0] | (kind << 4));
      return header;
    };
    // One match is enough, because the file also holds arrays and data of other lengths, such as
    // the representation list of each item.
    auto hasHeader = [&](std::uint8_t kind) {
      const auto objects = layout.ofKind(kind);
      return std::any_of(objects.begin(), objects.end(),
                         [&](const LayoutObject* o) { return o->header == withKind(kind); });
    };
    EXPECT_EQ(layout.asciiString(std::string(c.count, 'k')).header, withKind(0x5));
    EXPECT_TRUE(hasHeader(0x4)) << "data";
    EXPECT_TRUE(hasHeader(0xA)) << "array";
  }
}

// An empty value is still written as an object with a zero low nibble, not left out. The second
// item has no representations, which accounts for the A0 array; the item list and the first item's
// list are not empty.
TEST(PropertyListLayout, EmptyValuesHaveZeroCounts) {
  const Layout layout = layoutOf(snapshotOf({Item{{{"", {}}}}, Item{}}));
  EXPECT_EQ(layout.asciiString("").header, Bytes({0x50}));
  const auto data = layout.ofKind(0x4);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data.front()->header, Bytes({0x40}));
  const auto arrays = layout.ofKind(0xA);
  EXPECT_TRUE(
      std::any_of(arrays.begin(), arrays.end(), [](const LayoutObject* o) { return o->header == Bytes({0xA0}); }));
}

// The objects fill the space between header and offset table without gaps or
// overlaps, the root is a dictionary, every reference names an object, and
// offsets and references are as narrow as the file allows.
void expectExactFrame(const Bytes& file) {
  const Layout layout = readLayout(file);
  // These two are ASSERTs because the code below takes size() - 1, dereferences the largest offset
  // and indexes with topObject. They leave only this helper, so the caller goes on with its next
  // case.
  ASSERT_FALSE(layout.objects.empty());
  ASSERT_LT(layout.topObject, layout.objects.size());
  EXPECT_EQ(layout.objects[layout.topObject].marker >> 4, 0xD);
  // The largest reference is the object count less one: 256 objects still fit one-byte references,
  // 257 need two.
  EXPECT_EQ(layout.referenceSize, narrowestWidth(layout.objects.size() - 1));
  // The width depends on where the last object starts, not on the file size, so a long final
  // object does not widen the offsets.
  const std::uint64_t lastOffset = *std::max_element(layout.offsets.begin(), layout.offsets.end());
  EXPECT_EQ(layout.offsetSize, narrowestWidth(lastOffset));

  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // offset, size
  for (std::size_t i = 0; i < layout.objects.size(); ++i) {
    spans.emplace_back(layout.offsets[i], layout.objects[i].header.size() + layout.objects[i].payload.size());
  }
  // The table may list objects in another order than they lie in the file, so the spans are sorted
  // by offset before being checked for gaps.
  std::sort(spans.begin(), spans.end());
  // The first object must start right after the 8-byte header. Each later one must start where the
  // one before it ended: an object at 8 with 3 bytes puts the next at 11.
  std::uint64_t expectedNext = 8;
  for (const auto& [offset, size] : spans) {
    EXPECT_EQ(offset, expectedNext);
    expectedNext = offset + size;
  }
  // After the last object only the offset table and the 32-byte trailer may follow.
  EXPECT_EQ(expectedNext + layout.objects.size() * layout.offsetSize + 32, file.size());

  for (const LayoutObject& o : layout.objects) {
    const unsigned kind = o.marker >> 4;
    // Only arrays and dictionaries hold references. A dictionary's keys and values are both
    // references, so one walk covers its whole payload.
    if (kind != 0xA && kind != 0xD) continue;
    for (std::size_t at = 0; at < o.payload.size(); at += layout.referenceSize) {
      std::uint64_t ref = 0;
      // Joins the bytes with the highest first: 01 02 at size 2 gives 0x0102 = 258.
      for (unsigned i = 0; i < layout.referenceSize; ++i) ref = (ref << 8) | o.payload[at + i];
      EXPECT_LT(ref, layout.objects.size());
    }
  }
}

TEST(PropertyListLayout, FileFrameIsExactAndNoWiderThanNeeded) {
  const std::pair<const char*, ClipboardSnapshotHelperResponse> cases[] = {
      {"failure", failureOf("type-limit")},
      {"empty snapshot", snapshotOf({})},
      {"over 255 objects", snapshotOf(manyItems(50, 3))},
      {"over 64 KiB", snapshotOf({Item{{{"big", Bytes(70000, 1)}}}})},
      {"over 65536 objects", snapshotOf(manyItems(11000, 3))}};
  // The cases grow the object count and the byte size separately, because the two widths depend on
  // different things: one large payload lengthens the file while its few objects keep one-byte
  // references.
  for (const auto& [name, response] : cases) {
    SCOPED_TRACE(name);
    expectExactFrame(platform::PropertyListEncoder().encode(response));
  }
}

TEST(PropertyListLayout, SmallFileUsesOneByteOffsetsAndReferences) {
  const Layout layout = layoutOf(failureOf("byte-limit"));
  EXPECT_EQ(layout.offsetSize, 1u);
  EXPECT_EQ(layout.referenceSize, 1u);
  EXPECT_EQ(layout.objects.size(), 3u);  // root, key, value
}

TEST(PropertyListLayout, EqualStringsAreStoredOnce) {
  const Layout layout = layoutOf(snapshotOf(
      {Item{{{"public.text", bytesOf("a")}, {"public.text", bytesOf("b")}}}, Item{{{"public.text", bytesOf("c")}}}}));
  // "type" and "data" are keys of three representations, and "representations" of two items, so
  // without sharing each would be found more than once.
  for (const char* text : {"type", "data", "representations", "public.text"}) {
    const auto strings = layout.ofKind(0x5);
    EXPECT_EQ(
        std::count_if(strings.begin(), strings.end(),
                      [&](const LayoutObject* o) { return std::string(o->payload.begin(), o->payload.end()) == text; }),
        1)
        << text;
  }
}

// Large files take another allocation path in the writer; the payload must
// still arrive whole and in place.
TEST(PropertyListLayout, LargePayloadIsCopiedWhole) {
  // 40 MiB, which is 41,943,040 bytes.
  Bytes payload(std::size_t{40} << 20);
  // i * 7 alone repeats every 256 bytes and would make all the mebibytes alike. Adding i >> 20
  // shifts the pattern by one for each of them, so a block copied to the wrong mebibyte shows:
  // byte 0 is 0, byte 1,048,576 is 1.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + (i >> 20));
  const Bytes file = platform::PropertyListEncoder().encode(snapshotOf({Item{{{"big", payload}}}}));
  expectExactFrame(file);
  const Layout layout = readLayout(file);
  const auto data = layout.ofKind(0x4);
  ASSERT_EQ(data.size(), 1u);
  // Compared inside EXPECT_TRUE so that a failure reports only the expression and does not try to
  // print the two buffers.
  EXPECT_TRUE(data.front()->payload == payload);
}

}  // namespace
}  // namespace vesk
