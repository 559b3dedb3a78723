// clipboard-snapshot-dump and content a password manager marked: the
// readable view says so in one line under each marked item; the JSON view is
// unchanged.

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClipboardSnapshotHelperResponse.h"
#include "plist/PropertyListEncoder.h"
#include "TemporaryDirectory.h"

namespace vesk {
namespace {

using testing::TemporaryDirectory;

const std::string kHint = "x-kde-passwordManagerHint";

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Runs the real dump tool on an encoded snapshot. The file path goes last, after the options, and
// the directory must outlive the child, which reads the file from it.
testing::ChildResult dumpOf(const ClipboardSnapshotWire& snapshot, const std::vector<std::string>& options) {
  TemporaryDirectory directory;
  const Bytes bytes = platform::PropertyListEncoder().encode(ClipboardSnapshotHelperResponse{snapshot, std::nullopt});
  testing::writeFile(directory / "snapshot.plist", std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> arguments = options;
  arguments.push_back(directory / "snapshot.plist");
  testing::ChildOptions childOptions;
  childOptions.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
  return testing::runChild(VESK_DUMP_TOOL, arguments, childOptions);
}

// The rows cover what a mark may hold: plain words, nothing at all, control characters that must
// come out escaped instead of reaching the terminal, and bytes that are not UTF-8, shown in hex.
TEST(DumpMark, ReadableViewSaysWhichItemsAPasswordManagerMarked) {
  const struct {
    const char* name;
    Bytes mark;
    std::string line;  // what follows "marked by a password manager: "
  } rows[] = {
      {"Secret", bytesOf("secret"), "secret"},
      {"Other", bytesOf("public"), "public"},
      {"Empty", {}, "(empty)"},
      {"ControlCharacters", bytesOf("se\x1b[2Jcret\n"), "se\\x1b[2Jcret\\n"},
      {"NotText", {0xFF, 0x00}, "hex ff 00"},
  };
  // The snapshot's totals follow from its items: 2 + 1 + 2 = 5 representations, and 2 + 5 + 2 = 9
  // bytes of content plus the mark twice, so 21 bytes for "secret".
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Marked items, the first and the third, in either order of their types.
    const ClipboardSnapshotWire snapshot{5,
                                         {{{{"UTF8_STRING", bytesOf("pw")}, {kHint, row.mark}}},
                                          {{{"text/plain", bytesOf("plain")}}},
                                          {{{kHint, row.mark}, {"text/plain", bytesOf("pw")}}}},
                                         5,
                                         static_cast<std::int64_t>(9 + 2 * row.mark.size())};
    const auto result = dumpOf(snapshot, {});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::string marked = "    marked by a password manager: " + row.line + " (x-kde-passwordManagerHint)\n";
    // The mark's own representation is still listed, with its raw size: the escaped row counts 11
    // bytes, not the longer text shown for it.
    const std::string hintLine = "    x-kde-passwordManagerHint  " + std::to_string(row.mark.size()) +
                                 (row.mark.size() == 1 ? " byte  " : " bytes  ");
    const std::size_t firstItem = result.out.find("  item 0: 2 representations\n");
    ASSERT_NE(firstItem, std::string::npos) << result.out;
    // 28 is the length of the item's heading with its newline. Comparing from there shows that the
    // marked line comes directly below the heading, although the hint is this item's second type.
    EXPECT_EQ(result.out.substr(firstItem, 28 + marked.size()), "  item 0: 2 representations\n" + marked);
    // The unmarked item goes straight from its heading to its first representation.
    EXPECT_NE(result.out.find("  item 1: 1 representation\n    text/plain"), std::string::npos) << result.out;
    // Here the hint is the first type, so its listing follows the marked line at once.
    EXPECT_NE(result.out.find("  item 2: 2 representations\n" + marked + hintLine), std::string::npos) << result.out;
    // One line per marked item, and only those.
    std::size_t lines = 0;
    for (std::size_t at = result.out.find("marked by"); at != std::string::npos;
         at = result.out.find("marked by", at + 1)) {
      ++lines;
    }
    // Items 0 and 2; a third would mean that item 1 was marked too or a line was repeated.
    EXPECT_EQ(lines, 2u);

    // --item shows the line with its item.
    const auto item = dumpOf(snapshot, {"--item", "2"});
    // Items are numbered from zero, so 2 selects the third.
    EXPECT_NE(item.out.find("  item 2: 2 representations\n" + marked), std::string::npos) << item.out;
  }
}

TEST(DumpMark, UnmarkedSnapshotHasNoSuchLineAndTheJsonViewIsUnchanged) {
  const ClipboardSnapshotWire unmarked{1, {{{{"text/plain", bytesOf("x")}}}}, 1, 1};
  EXPECT_EQ(dumpOf(unmarked, {}).out.find("marked"), std::string::npos);

  // The hint is the only type here, and its 6 bytes are the whole byte count.
  const ClipboardSnapshotWire marked{1, {{{{kHint, bytesOf("secret")}}}}, 1, 6};
  const auto json = dumpOf(marked, {"--json"});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  // Compared whole, so an added field would fail; the data is "secret" in Base64.
  EXPECT_EQ(json.out, R"({"snapshot":{"sourceChangeCount":1,"items":[{"representations":[)"
                      R"({"type":"x-kde-passwordManagerHint","data":"c2VjcmV0"}]}],"typeCount":1,"byteCount":6}})"
                      "\n");
}

}  // namespace
}  // namespace vesk
