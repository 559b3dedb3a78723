// The byte-level choices of our writer that a reader cannot see in the values:
// narrowest integers (negative ones in 8 bytes), ASCII or UTF-16BE strings,
// the extended count form, and offsets and references no wider than needed.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "BinaryPropertyListLayout.h"
#include "PropertyListEncoder.h"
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

Layout layoutOf(const ClipboardSnapshotHelperResponse& response) {
  return readLayout(platform::PropertyListEncoder().encode(response));
}

Bytes wholeObject(const LayoutObject& o) {
  Bytes out = o.header;
  out.insert(out.end(), o.payload.begin(), o.payload.end());
  return out;
}

struct IntegerCase {
  std::int64_t value;
  Bytes encoded;
  friend void PrintTo(const IntegerCase& c, std::ostream* out) { *out << c.value; }
};

std::string integerName(const ::testing::TestParamInfo<IntegerCase>& p) {
  const std::int64_t v = p.param.value;
  return v < 0 ? "minus" + std::to_string(0 - static_cast<std::uint64_t>(v)) : std::to_string(v);
}

class IntegerWidth : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerWidth, IsTheNarrowestTheFormatAllows) {
  ClipboardSnapshotWire snapshot;
  snapshot.sourceChangeCount = GetParam().value;
  const Layout layout = layoutOf({snapshot, std::nullopt});
  // typeCount and byteCount are 0, so the file holds three integer objects.
  std::vector<Bytes> integers;
  for (const LayoutObject* o : layout.ofKind(0x1)) integers.push_back(wholeObject(*o));
  ASSERT_EQ(integers.size(), 3u);
  const Bytes zero{0x10, 0x00};
  const auto zeros = std::count(integers.begin(), integers.end(), zero);
  EXPECT_EQ(std::count(integers.begin(), integers.end(), GetParam().encoded), GetParam().value == 0 ? 3 : 1);
  EXPECT_EQ(zeros, GetParam().value == 0 ? 3 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    PropertyListLayout, IntegerWidth,
    ::testing::Values(IntegerCase{0, {0x10, 0x00}}, IntegerCase{1, {0x10, 0x01}}, IntegerCase{255, {0x10, 0xFF}},
                      IntegerCase{256, {0x11, 0x01, 0x00}}, IntegerCase{65535, {0x11, 0xFF, 0xFF}},
                      IntegerCase{65536, {0x12, 0x00, 0x01, 0x00, 0x00}},
                      IntegerCase{4294967295, {0x12, 0xFF, 0xFF, 0xFF, 0xFF}},
                      IntegerCase{4294967296, {0x13, 0, 0, 0, 1, 0, 0, 0, 0}},
                      IntegerCase{std::numeric_limits<std::int64_t>::max(), {0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                      IntegerCase{-1, {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                      IntegerCase{-256, {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
                      IntegerCase{std::numeric_limits<std::int64_t>::min(), {0x13, 0x80, 0, 0, 0, 0, 0, 0, 0}}),
    integerName);

TEST(PropertyListLayout, AsciiTextIsAnAsciiStringAndOtherTextIsUtf16BigEndian) {
  const Layout layout = layoutOf(snapshotOf({Item{{{"public.text", {}},
                                                   {std::string("nul\0del\x7f", 8), {}},
                                                   {"größe", {}},
                                                   {"x\U0001F600", {}}}}}));
  EXPECT_EQ(layout.asciiString("public.text").marker, 0x5B);
  EXPECT_EQ(layout.asciiString(std::string("nul\0del\x7f", 8)).marker, 0x58);
  EXPECT_EQ(wholeObject(layout.utf16String(u"gr\u00F6\u00DFe")),
            Bytes({0x65, 0x00, 'g', 0x00, 'r', 0x00, 0xF6, 0x00, 0xDF, 0x00, 'e'}));
  // Beyond the BMP: one surrogate pair, counted as two units.
  EXPECT_EQ(wholeObject(layout.utf16String(u"x\U0001F600")), Bytes({0x63, 0x00, 'x', 0xD8, 0x3D, 0xDE, 0x00}));
  EXPECT_EQ(layout.ofKind(0x6).size(), 2u) << "ASCII text must not be written as UTF-16";
}

struct CountCase {
  std::size_t count;
  Bytes header;  // with the kind nibble 0
  friend void PrintTo(const CountCase& c, std::ostream* out) { *out << c.count; }
};

class CountHeader : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountHeader, UsesTheExtendedFormFromFifteenOn) {
  const std::size_t n = GetParam().count;
  auto items = manyItems(n, 1);
  items.front().representations.front().data = Bytes(n, 0x11);
  items.front().representations.front().type = std::string(n, 'k');
  const Layout layout = layoutOf(snapshotOf(std::move(items)));
  auto withKind = [&](std::uint8_t kind) {
    Bytes header = GetParam().header;
    header[0] = static_cast<std::uint8_t>(header[0] | (kind << 4));
    return header;
  };
  EXPECT_EQ(layout.asciiString(std::string(n, 'k')).header, withKind(0x5));
  const auto data = layout.ofKind(0x4);
  EXPECT_TRUE(std::any_of(data.begin(), data.end(), [&](const LayoutObject* o) { return o->header == withKind(0x4); }));
  const auto arrays = layout.ofKind(0xA);
  EXPECT_TRUE(std::any_of(arrays.begin(), arrays.end(), [&](const LayoutObject* o) { return o->header == withKind(0xA); }));
}

INSTANTIATE_TEST_SUITE_P(PropertyListLayout, CountHeader,
                         ::testing::Values(CountCase{1, {0x01}}, CountCase{14, {0x0E}}, CountCase{15, {0x0F, 0x10, 0x0F}},
                                           CountCase{16, {0x0F, 0x10, 0x10}}, CountCase{255, {0x0F, 0x10, 0xFF}},
                                           CountCase{256, {0x0F, 0x11, 0x01, 0x00}},
                                           CountCase{65536, {0x0F, 0x12, 0x00, 0x01, 0x00, 0x00}}),
                         [](const auto& p) { return std::to_string(p.param.count); });

TEST(PropertyListLayout, EmptyValuesHaveZeroCounts) {
  const Layout layout = layoutOf(snapshotOf({Item{{{"", {}}}}, Item{}}));
  EXPECT_EQ(layout.asciiString("").header, Bytes({0x50}));
  const auto data = layout.ofKind(0x4);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data.front()->header, Bytes({0x40}));
  const auto arrays = layout.ofKind(0xA);
  EXPECT_TRUE(std::any_of(arrays.begin(), arrays.end(), [](const LayoutObject* o) { return o->header == Bytes({0xA0}); }));
}

// The objects fill the space between header and offset table without gaps or
// overlaps, the root is a dictionary, and offsets and references are as
// narrow as the file allows.
struct FrameCase {
  std::string name;
  ClipboardSnapshotHelperResponse response;
  friend void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }
};

class FileFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FileFrame, IsExactAndNoWiderThanNeeded) {
  const Bytes file = platform::PropertyListEncoder().encode(GetParam().response);
  const Layout layout = readLayout(file);
  ASSERT_FALSE(layout.objects.empty());
  ASSERT_LT(layout.topObject, layout.objects.size());
  EXPECT_EQ(layout.objects[layout.topObject].marker >> 4, 0xD);
  EXPECT_EQ(layout.referenceSize, narrowestWidth(layout.objects.size() - 1));
  const std::uint64_t lastOffset = *std::max_element(layout.offsets.begin(), layout.offsets.end());
  EXPECT_EQ(layout.offsetSize, narrowestWidth(lastOffset));

  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // offset, size
  for (std::size_t i = 0; i < layout.objects.size(); ++i) {
    spans.emplace_back(layout.offsets[i], layout.objects[i].header.size() + layout.objects[i].payload.size());
  }
  std::sort(spans.begin(), spans.end());
  std::uint64_t expectedNext = 8;
  for (const auto& [offset, size] : spans) {
    EXPECT_EQ(offset, expectedNext);
    expectedNext = offset + size;
  }
  EXPECT_EQ(expectedNext + layout.objects.size() * layout.offsetSize + 32, file.size());

  // Every reference names an object of the file.
  for (const LayoutObject& o : layout.objects) {
    const unsigned kind = o.marker >> 4;
    if (kind != 0xA && kind != 0xD) continue;
    for (std::size_t at = 0; at < o.payload.size(); at += layout.referenceSize) {
      std::uint64_t ref = 0;
      for (unsigned i = 0; i < layout.referenceSize; ++i) ref = (ref << 8) | o.payload[at + i];
      EXPECT_LT(ref, layout.objects.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    PropertyListLayout, FileFrame,
    ::testing::Values(FrameCase{"Failure", failureOf("type-limit")},
                      FrameCase{"EmptySnapshot", snapshotOf({})},
                      FrameCase{"Over255Objects", snapshotOf(manyItems(50, 3))},
                      FrameCase{"Over64KiB", snapshotOf({Item{{{"big", Bytes(70000, 1)}}}})},
                      FrameCase{"Over65536Objects", snapshotOf(manyItems(11000, 3))}),
    [](const auto& p) { return p.param.name; });

TEST(PropertyListLayout, SmallFileUsesOneByteOffsetsAndReferences) {
  const Layout layout = layoutOf(failureOf("byte-limit"));
  EXPECT_EQ(layout.offsetSize, 1u);
  EXPECT_EQ(layout.referenceSize, 1u);
  EXPECT_EQ(layout.objects.size(), 3u);  // root, key, value
}

TEST(PropertyListLayout, EqualStringsAreStoredOnce) {
  const Layout layout = layoutOf(snapshotOf({Item{{{"public.text", bytesOf("a")}, {"public.text", bytesOf("b")}}},
                                             Item{{{"public.text", bytesOf("c")}}}}));
  for (const char* text : {"type", "data", "representations", "public.text"}) {
    const auto strings = layout.ofKind(0x5);
    EXPECT_EQ(std::count_if(strings.begin(), strings.end(),
                            [&](const LayoutObject* o) { return std::string(o->payload.begin(), o->payload.end()) == text; }),
              1)
        << text;
  }
}

}  // namespace
}  // namespace vesk
