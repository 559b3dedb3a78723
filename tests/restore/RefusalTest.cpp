// What clipboard-snapshot-restore refuses, with which status and message,
// and that a refused restore leaves the clipboard alone.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "RestoreFixture.h"

namespace vesk::testing {
namespace {

// Each case makes a file, or none, runs the restore command on it with its options and compares
// the exit status and part of the error message with the table. An xclip started beforehand owns
// the clipboard, and its window must still be the owner afterwards. In the table, status 64 goes
// with a wrong command line, 65 with contents that cannot be restored, 66 with a path that is
// absent or no regular file, and 69 with no display to restore to.
struct RefusalCase {
  std::string name;
  std::function<void(const std::string& file)> makeFile;  // null: nothing is made
  std::vector<std::string> options;                       // before FILE
  int status;
  std::string message;  // part of the one line on standard error
  // Last and defaulted, so that a case names it only when it runs without a display.
  bool withDisplay = true;
};

// Shown by its name in test listings.
void PrintTo(const RefusalCase& tested, std::ostream* out) { *out << tested.name; }

// An empty list still makes a snapshot, one with no items, which TypeOfNoItem needs;
// FailureResponse writes a response without a snapshot instead.
void snapshotFile(const std::string& file, const std::vector<Representations>& items) {
  writeSnapshot(file, snapshotOf(items));
}

class RefusalTest : public RestoreTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ExitsWithItsStatusAndOneLineAndLeavesTheClipboard) {
  // xclip has to own the clipboard before its window is noted, or there would be no owner to
  // compare with.
  const auto xclip = startXclip(bytesOf("untouched"));
  const xcb_window_t owner = client_.selectionOwner("CLIPBOARD");
  const std::string file = files_ / "snapshot.plist";
  // An empty function tests false; calling it would throw std::bad_function_call.
  if (GetParam().makeFile) GetParam().makeFile(file);
  std::vector<std::string> arguments = GetParam().options;
  // FILE comes last, so the option of TwoFiles, itself a file name, makes this the second one.
  arguments.push_back(file);
  ChildOptions options;
  if (GetParam().withDisplay) options.environment = environment();
  const ChildResult result = runChild(VESK_RESTORE_PATH, arguments, options);

  EXPECT_EQ(result.exitStatus, GetParam().status);
  EXPECT_EQ(result.out, "");
  // Only a part is looked for, since some messages also hold the path, which differs from run to
  // run.
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  EXPECT_TRUE(result.err.starts_with("clipboard-snapshot-restore: ")) << result.err;
  // Compares windows, not contents: a restore that had taken the selection would show here even if
  // it offered the same text.
  EXPECT_EQ(client_.selectionOwner("CLIPBOARD"), owner);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        RefusalCase{"FailureResponse",
                    [](const std::string& f) {
                      // The file itself decodes; it is refused because it carries a failure code
                      // in place of a snapshot.
                      writeSnapshot(f, ClipboardSnapshotHelperResponse{std::nullopt, "byte-limit"});
                    },
                    {},
                    65,
                    "holds the failure code \"byte-limit\", not a snapshot"},
        RefusalCase{"SeveralItems",
                    [](const std::string& f) {
                      snapshotFile(f, {{{"A", bytesOf("a")}}, {{"B", bytesOf("b")}}});
                    },
                    {},
                    65,
                    "has 2 items and a clipboard holds one: choose with --item N"},
        RefusalCase{"ItemOutOfRange",
                    [](const std::string& f) {
                      // Items count from 0, so these two are 0 and 1, and 2 is the first number
                      // out of range.
                      snapshotFile(f, {{{"A", bytesOf("a")}}, {{"B", bytesOf("b")}}});
                    },
                    {"--item", "2"},
                    65,
                    "has no item 2 (it has 2)"},
        RefusalCase{"InvalidFile",
                    [](const std::string& f) { writeFile(f, "bplist00 but nothing more"); },
                    {},
                    65,
                    "is not a valid snapshot"},
        RefusalCase{"TypeNamedLikeAProtocolTarget",
                    [](const std::string& f) {
                      // A selection owner answers TARGETS with its list of types, so data of that
                      // name could not be asked for.
                      snapshotFile(f, {{{"TARGETS", bytesOf("a")}}});
                    },
                    {},
                    65,
                    "the type \"TARGETS\" cannot be offered on X11"},
        RefusalCase{"TypeBeyondLatin1",
                    [](const std::string& f) {
                      // The three bytes are U+2603 in UTF-8, beyond U+00FF, where Latin-1 ends.
                      snapshotFile(f, {{{"text/\xe2\x98\x83", bytesOf("a")}}});
                    },
                    {},
                    65,
                    "X11 atom names are Latin-1"},
        RefusalCase{"TypeTheItemLacks",
                    [](const std::string& f) {
                      // A is present, so only image/png is reported. A occurs twice but is listed
                      // once, and the line break in the expected text shows that nothing follows
                      // the list.
                      snapshotFile(f, {{{"A", bytesOf("a")}, {"B", bytesOf("b")}, {"A", bytesOf("again")}}});
                    },
                    {"--type", "A", "--type", "image/png"},
                    65,
                    "/snapshot.plist has no type \"image/png\"; it has \"A\", \"B\"\n"},
        RefusalCase{"TypeOfNoItem",
                    [](const std::string& f) { snapshotFile(f, {}); },
                    {"--type", "A"},
                    65,
                    "has no items, so no type \"A\""},
        RefusalCase{"MissingFile", nullptr, {}, 66, "cannot read"},
        RefusalCase{"Directory", [](const std::string& f) { ::mkdir(f.c_str(), 0700); }, {}, 66, "not a regular file"},
        RefusalCase{"NoDisplay",
                    [](const std::string& f) {
                      snapshotFile(f, {{{"UTF8_STRING", bytesOf("a")}}});
                    },
                    {},
                    69,
                    "no Wayland compositor with data-control and no X11 display",
                    false},
        RefusalCase{"UnknownOption", nullptr, {"--bogus"}, 64, "unknown option --bogus"},
        RefusalCase{"ItemNotANumber", nullptr, {"--item", "one"}, 64, "--item needs an item number"},
        RefusalCase{"TwoFiles", nullptr, {"other.plist"}, 64, "name exactly one FILE"}),
    CaseName{});

}  // namespace
}  // namespace vesk::testing
