// Files from every writer read back to the same values: our own writer
// (round trips of everything the writer's tests cover), Python's plistlib
// (sorted and unsorted keys, shared objects) and libplist's plistutil; and our
// files read by plistlib as an independent reader.

#include <gtest/gtest.h>

#include <limits>

#include "ChildProcess.h"
#include "ClipboardSnapshotFailureCodes.h"
#include "ClipboardSnapshotFile.h"
#include "plist/PropertyListEncoder.h"
#include "PlistOracle.h"
#include "TemporaryDirectory.h"

namespace vesk {
namespace {

using testing::loadWithPlistlib;
using testing::oracleJson;
using testing::writeWithPlistlib;
using Representation = ClipboardSnapshotWire::Item::Representation;

Bytes encode(const ClipboardSnapshotHelperResponse& response) {
  return platform::PropertyListEncoder().encode(response);
}

// Counts down from 255 to 0, so each byte value occurs once and the payload starts with 0xFF
// rather than with a zero byte.
Bytes everyByteValue() {
  Bytes bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(255 - i));
  return bytes;
}

// Leaves the failure empty. Both counts are stored as passed and not computed from the items, so a
// row may give totals that do not match its contents.
ClipboardSnapshotHelperResponse success(std::int64_t changeCount, std::vector<ClipboardSnapshotWire::Item> items,
                                        std::int64_t typeCount, std::int64_t byteCount) {
  return {ClipboardSnapshotWire{changeCount, std::move(items), typeCount, byteCount}, std::nullopt};
}

// Several items in capture order, every byte value, empty data, non-ASCII
// and long type strings, equal payloads under several types, extreme counts.
ClipboardSnapshotHelperResponse richSnapshot() {
  // The type in the image row mixes characters of two, three and four UTF-8 bytes. The last one
  // lies outside the 16-bit range, so in UTF-16 it becomes a surrogate pair.
  return success(std::numeric_limits<std::int64_t>::min(),
                 {{{{"UTF8_STRING", {'h', 'i'}},
                    {"text/plain;charset=utf-8", {'h', 'i'}},
                    {"application/x-empty", {}},
                    {"image/x-\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", everyByteValue()}}},
                  {{{"application/vnd.some-considerably-longer-type-name-than-fifteen", {0x00, 0xFF, 0xC3, 0x28}}}},
                  {{{"STRING", {'z'}}}}},
                 std::numeric_limits<std::int64_t>::max(), -42);
}

// The name only labels a failed comparison; the response is both the input to the writer and the
// expected result of the reader.
struct RoundTrip {
  const char* name;
  ClipboardSnapshotHelperResponse response;
};

std::vector<RoundTrip> roundTrips() {
  std::vector<RoundTrip> rows = {
      {"RichSnapshot", richSnapshot()},
      {"SnapshotWithoutItems", success(3, {}, 0, 0)},
      {"EmptyDataNextToItsType", success(1, {{{{"public.empty", {}}}}}, 1, 0)},
      {"ItemWithoutRepresentations", success(1, {{{}}}, 0, 0)},
      {"BothAbsent", {}},
      {"BothPresent", {ClipboardSnapshotWire{5, {{{{"t", {1}}}}}, 1, 1}, std::string("item-limit")}},
  };
  // Each code in kAll gets its own failure-only row, so a code added there is covered without a
  // change here. The row keeps the pointer from data() and not a copy, so the text must be
  // null-terminated and outlive the row.
  for (const std::string_view code : failure_codes::kAll)
    rows.push_back({code.data(), {std::nullopt, std::string(code)}});
  return rows;
}

TEST(Interoperability, OurWriterRoundTripsThroughOurReader) {
  for (const auto& row : roundTrips()) {
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_EQ(decodeClipboardSnapshot(encode(row.response)), row.response) << row.name;
  }
}

TEST(Interoperability, PlistlibReadsOurFilesToTheSameValues) {
  for (const auto& response : {richSnapshot(), ClipboardSnapshotHelperResponse{std::nullopt, "byte-limit"}}) {
    EXPECT_EQ(loadWithPlistlib(encode(response)), oracleJson(response));
  }
}

TEST(Interoperability, PlistlibFilesWithSortedAndUnsortedKeysReadBack) {
  const auto response = richSnapshot();
  // The same values are written with both key orders and must decode equally, so a reader that
  // relied on the position of a key in its dictionary would fail here.
  for (const bool sorted : {false, true}) {
    EXPECT_EQ(decodeClipboardSnapshot(writeWithPlistlib(oracleJson(response), sorted)), response) << sorted;
  }
}

TEST(Interoperability, PlistlibFileWithSharedObjectsReadsBack) {
  testing::TemporaryDirectory directory;
  const std::string path = directory / "shared.plist";
  testing::ChildOptions options;
  options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
  const auto result =
      testing::runChild(VESK_PYTHON, {VESK_DECODING_TEST_DIR "/plistlib_shared_objects.py", path}, options);
  // Stops here if the script failed, since there would be no dependable file to read, and shows
  // the child's error output as the reason.
  ASSERT_EQ(result.exitStatus, 0) << result.err;

  const Representation png{"image/png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}};
  const Representation text{"text/plain;charset=utf-8", {'c', 'a', 'f', 0xC3, 0xA9, ' ', 0xF0, 0x9F, 0x98, 0x80}};
  // The image appears three times within the item and the item twice in the snapshot. However the
  // file shares them, the reader must return every occurrence as a full value, in this order.
  const ClipboardSnapshotWire::Item item{{png, text, png, png}};
  ClipboardSnapshotHelperResponse expected = success(std::numeric_limits<std::int64_t>::min(), {item, item, {{}}},
                                                     std::numeric_limits<std::int64_t>::max(), -1);
  // success() leaves the failure empty, so it is set afterwards. This file carries a snapshot and
  // a failure together, and neither may displace the other.
  expected.failure = "changed-during-read";
  EXPECT_EQ(readClipboardSnapshotFile(path), expected);
}

// plistlib (like Foundation) stores equal values once: a file of a few
// kilobytes can hold hundreds of representations of the same bytes. Such a
// file reads back as long as what it expands to stays modest; past the
// reader's allowance it is refused like any other multiplying file.
TEST(Interoperability, PlistlibFilesWithEqualValuesStoredOnceReadBack) {
  // Worked through for the last row: 64 times at most 80,000 bytes is 5,120,000, plus 67,108,864
  // gives about 72 million, below the 90 million the file expands to. The middle row's 60 million
  // fits within the 64 MiB alone.
  const struct {
    int count;
    int size;
    std::size_t fileAtMost;  // shows that the values really are stored once
    bool readsBack;
  } rows[] = {
      {200, 1000, 3000, true},      // 200 kB from 2.8 kB
      {2000, 30000, 60000, true},   // 60 MB from about 50 kB
      {3000, 30000, 80000, false},  // 90 MB: past 64 times the file plus 64 MiB
  };
  for (const auto& row : rows) {
    testing::TemporaryDirectory directory;
    const std::string path = directory / "snapshot.plist";
    testing::ChildOptions options;
    options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
    const auto result = testing::runChild(
        VESK_PYTHON,
        {VESK_DECODING_TEST_DIR "/plistlib_equal_values.py", path, std::to_string(row.count), std::to_string(row.size)},
        options);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // Stored separately, the payloads of the first row alone would take 200,000 bytes, far above
    // its limit of 3000.
    EXPECT_LE(testing::readFile(path).size(), row.fileAtMost) << row.count;
    if (!row.readsBack) {
      // A refused file yields no response, so the row ends here and the checks below are skipped.
      EXPECT_THROW(readClipboardSnapshotFile(path), platform::DecodingError) << row.count;
      continue;
    }
    const auto response = readClipboardSnapshotFile(path);
    // These checks must be ASSERTs, because the lines after them dereference the snapshot and
    // index its first item.
    ASSERT_TRUE(response.snapshot) << row.count;
    ASSERT_EQ(response.snapshot->items.size(), 1u);
    const auto& representations = response.snapshot->items[0].representations;
    ASSERT_EQ(representations.size(), static_cast<std::size_t>(row.count));
    Bytes payload;
    // Has to follow the same formula as the script that writes the file. It gives 3, 10, 17 and so
    // on, passes 255 at i = 36 and wraps to 6 at i = 37; as 7 is odd, all 256 values occur before
    // the pattern repeats.
    for (int i = 0; i < row.size; ++i) payload.push_back(static_cast<std::uint8_t>((i * 7 + 3) % 256));
    for (const auto& representation : representations) {
      // ASSERT ends the test at the first mismatch instead of reporting up to 2000 payloads of
      // 30,000 bytes each.
      ASSERT_EQ(representation.type, "image/png");
      ASSERT_EQ(representation.data, payload);
    }
  }
}

// The XML spells its non-ASCII characters as character references, so the source stays ASCII and
// the converter has to produce the real characters. The third representation lists its data before
// its type, one item has an empty array, and no failure key is present, which must read as an
// absent failure.
TEST(Interoperability, PlistutilFileConvertedFromXmlReadsBack) {
  testing::TemporaryDirectory directory;
  testing::writeFile(directory / "snapshot.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>snapshot</key>
  <dict>
    <key>sourceChangeCount</key><integer>-9223372036854775808</integer>
    <key>items</key>
    <array>
      <dict><key>representations</key><array>
        <dict><key>type</key><string>public.utf8-plain-text</string><key>data</key><data>aGVsbG8=</data></dict>
        <dict><key>type</key><string>caf&#xE9; &#x1F600;</string><key>data</key><data></data></dict>
        <dict><key>data</key><data>AP8Agw==</data><key>type</key><string>application/octet-stream</string></dict>
      </array></dict>
      <dict><key>representations</key><array/></dict>
    </array>
    <key>typeCount</key><integer>9223372036854775807</integer>
    <key>byteCount</key><integer>70000</integer>
  </dict>
</dict>
</plist>
)");
  testing::ChildOptions options;
  options.environment = {"PATH=/usr/bin:/bin"};
  const auto result = testing::runChild(
      VESK_PLISTUTIL, {"-i", directory / "snapshot.xml", "-o", directory / "snapshot.plist", "-f", "bin"}, options);
  ASSERT_EQ(result.exitStatus, 0) << result.err;

  // Items and representations are expected in document order. The counts are those written in the
  // XML and disagree with the three representations there, so the reader must pass them through
  // unchanged.
  const auto expected = success(std::numeric_limits<std::int64_t>::min(),
                                {{{{"public.utf8-plain-text", {'h', 'e', 'l', 'l', 'o'}},
                                   {"caf\xC3\xA9 \xF0\x9F\x98\x80", {}},
                                   {"application/octet-stream", {0x00, 0xFF, 0x00, 0x83}}}},
                                 {{}}},
                                std::numeric_limits<std::int64_t>::max(), 70000);
  EXPECT_EQ(readClipboardSnapshotFile(directory / "snapshot.plist"), expected);
}

}  // namespace
}  // namespace vesk
