// Capture, restore, capture again: the second snapshot must hold the same
// types in the same order with the same bytes, and independent readers
// (xclip) must get exactly those bytes for every type.

#include <gtest/gtest.h>

#include "RestoreFixture.h"

namespace vesk::testing {
namespace {

// Each case scripts a clipboard owner, saves its clipboard, restores the file and saves again, so
// that the second file comes from the restore and not from the scripted owner. The two captures
// must be equal, and xclip must read the same bytes for each type. A further test gives one type
// two different values, which a captured clipboard cannot show, and expects the first to be served
// both times.
struct RoundTripCase {
  std::string name;
  std::vector<std::string> owner;  // the scripted owner's rules
  std::vector<std::string> types;  // what the first capture must list
};

// Shown by its name in test listings.
void PrintTo(const RoundTripCase& tested, std::ostream* out) { *out << tested.name; }

class RoundTripTest : public RestoreTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, SecondCaptureEqualsFirstAndXclipReadsEveryType) {
  std::vector<std::string> arguments{"--selection", "CLIPBOARD"};
  arguments.insert(arguments.end(), GetParam().owner.begin(), GetParam().owner.end());
  const ScriptedOwner owner = startOwner(arguments);
  // 128 MiB, twice the 67108864 bytes of the largest case, so that the limit does not stop a
  // capture.
  const std::vector<std::string> limits{"--maximum-bytes", std::to_string(128 << 20)};

  const std::string first = files_ / "first.plist";
  const ChildResult captured = save(first, limits);
  ASSERT_EQ(captured.exitStatus, 0) << captured.err;
  const auto before = itemsIn(first);
  ASSERT_EQ(before.size(), 1u);
  std::vector<std::string> types;
  for (const auto& representation : before[0].representations) types.push_back(representation.type);
  // Checked against the table before restoring: two captures that both lost a type would still
  // equal each other.
  ASSERT_EQ(types, GetParam().types);

  // Returns once the restore owns the clipboard, so the save below cannot still reach the scripted
  // owner.
  const ChildResult restored = restore({first});
  ASSERT_EQ(restored.exitStatus, 0) << restored.err;
  EXPECT_EQ(restored.out, "");
  EXPECT_EQ(restored.err, "");

  const std::string second = files_ / "second.plist";
  const ChildResult recaptured = save(second, limits);
  ASSERT_EQ(recaptured.exitStatus, 0) << recaptured.err;
  EXPECT_TRUE(itemsIn(second) == before) << "the restored clipboard differs from the captured one";

  // Save could misread both clipboards in the same way; xclip is a reader that shares no such
  // mistake.
  expectEveryTypeReadsBack(before[0], "xclip", [&](const std::string& type) { return xclipOut(type); });
}

// EmptyData checks that a type without bytes stays in the list, and RepeatedTypes that a repeated
// one keeps both its places.
INSTANTIATE_TEST_SUITE_P(
    Clipboards, RoundTripTest,
    ::testing::Values(
        RoundTripCase{"Text",
                      {"UTF8_STRING=text:h\xc3\xa9llo, w\xc3\xb6rld", "text/plain=text:plain"},
                      {"UTF8_STRING", "text/plain"}},
        RoundTripCase{
            "BinaryWithNulBytes", {"application/octet-stream=hex:00ff00000a0d0000"}, {"application/octet-stream"}},
        RoundTripCase{"EmptyData", {"text/plain=empty", "UTF8_STRING=text:x"}, {"text/plain", "UTF8_STRING"}},
        RoundTripCase{"RepeatedTypes",
                      {"--targets-list", "UTF8_STRING,image/png,UTF8_STRING", "UTF8_STRING=text:twice",
                       "image/png=hex:89504e470d0a1a0a"},
                      {"UTF8_STRING", "image/png", "UTF8_STRING"}},
        // Larger than one request can carry: INCR on the way in and out.
        RoundTripCase{"SixtyFourMebibytesThroughIncr",
                      {"image/png=incr:67108864", "UTF8_STRING=text:caption"},
                      {"image/png", "UTF8_STRING"}}),
    CaseName{});

TEST_F(RestoreTest, RepeatedTypeServesItsFirstBytes) {
  restoreSnapshot(snapshotOf(
      {{{"UTF8_STRING", bytesOf("first")}, {"text/html", bytesOf("<b>x</b>")}, {"UTF8_STRING", bytesOf("second")}}}));
  const std::string file = files_ / "recaptured.plist";
  // Without this check a failed save would show up only as an unreadable file below.
  ASSERT_EQ(save(file).exitStatus, 0);
  const auto items = itemsIn(file);
  ASSERT_EQ(items.size(), 1u);
  // The third entry holds "first", not "second": a request names a type and not a place in the
  // list, so both entries are answered with the same bytes.
  const std::vector<ClipboardSnapshotWire::Item::Representation> expected{
      {"UTF8_STRING", bytesOf("first")}, {"text/html", bytesOf("<b>x</b>")}, {"UTF8_STRING", bytesOf("first")}};
  EXPECT_TRUE(items[0].representations == expected);
}

}  // namespace
}  // namespace vesk::testing
