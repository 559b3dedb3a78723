// clipboard-snapshot-restore reading its snapshot from a pipe ("-"),
// offering only the types chosen with --type, and the clipboard names people
// type: read back with xclip.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "RestoreFixture.h"

namespace vesk::testing {
namespace {

class InputAndChoiceTest : public RestoreTest {
 protected:
  // `script` run by sh with the restore command as $0 and `file` as $1.
  ChildResult shell(const std::string& script, const std::string& file) {
    ChildOptions options;
    options.environment = environment();
    options.environment.push_back("PATH=/usr/bin:/bin");
    return runChild("/bin/sh", {"-c", script, VESK_RESTORE_PATH, file}, options);
  }

  ChildResult xclipOut(const std::string& selection, const std::string& target) {
    ChildOptions options;
    options.environment = environment();
    return runChild(VESK_XCLIP_PATH, {"-o", "-selection", selection, "-t", target}, options);
  }

  using RestoreTest::xclipOut;
};

TEST_F(InputAndChoiceTest, ForegroundRestoreServesASnapshotReadFromAPipe) {
  const Bytes large = [] {
    Bytes bytes(std::size_t{3} << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 5 == 0 ? 0 : i * 7);
    return bytes;
  }();
  const std::string file = files_ / "piped.plist";
  writeSnapshot(file, snapshotOf({{{"UTF8_STRING", bytesOf("from a pipe")}, {"image/png", large}}}));
  client_.watchSelection("CLIPBOARD");
  BackgroundOptions options;
  options.environment = environment();
  options.environment.push_back("PATH=/usr/bin:/bin");
  // sh ends with the restore, the last command of the pipeline.
  BackgroundProcess restore("/bin/sh", {"-c", "cat \"$1\" | \"$0\" --foreground -", VESK_RESTORE_PATH, file}, options);
  ASSERT_TRUE(client_.awaitOwnerChange());
  // Every byte is served after cat has gone: the restore holds its own copy.
  expectEveryTypeReadsBack(itemsIn(file).front(), "xclip", [&](const std::string& type) { return xclipOut(type); });

  const auto xclip = startXclip(bytesOf("theirs"));
  EXPECT_EQ(restore.readLine(), std::nullopt);
  const int status = restore.stop();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(InputAndChoiceTest, DetachedRestoreServesWhatStandardInputHeld) {
  const std::string file = files_ / "input.plist";
  writeSnapshot(file, snapshotOf({{{"UTF8_STRING", bytesOf("piped")}}, {{"UTF8_STRING", bytesOf("redirected")}}}));
  const ChildResult piped = shell("cat \"$1\" | \"$0\" --item 0 -", file);
  ASSERT_EQ(piped.exitStatus, 0) << piped.err;
  EXPECT_EQ(piped.out + piped.err, "");
  EXPECT_EQ(xclipOut("UTF8_STRING").out, "piped");
  const ChildResult redirected = shell("\"$0\" --item 1 - < \"$1\"", file);
  ASSERT_EQ(redirected.exitStatus, 0) << redirected.err;
  EXPECT_EQ(xclipOut("UTF8_STRING").out, "redirected");
}

TEST_F(InputAndChoiceTest, TypeOffersOnlyTheChosenTypesInTheItemsOrder) {
  const std::string file = files_ / "types.plist";
  writeSnapshot(file, snapshotOf({{{"text/html", bytesOf("<b>b</b>")},
                                   {"UTF8_STRING", bytesOf("b")},
                                   {"image/png", bytesOf("png")},
                                   {"text/html", bytesOf("<i>")}}}));
  // Asked for in another order than the item's, and one twice.
  const ChildResult result = restore({"--type", "UTF8_STRING", "--type=text/html", "--type", "UTF8_STRING", file});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(xclipOut("TARGETS").out, "text/html\nUTF8_STRING\ntext/html\nTARGETS\nTIMESTAMP\nMULTIPLE\n");
  EXPECT_EQ(xclipOut("text/html").out, "<b>b</b>");
  EXPECT_EQ(xclipOut("UTF8_STRING").out, "b");
  EXPECT_NE(xclipOut("image/png").exitStatus, 0);
}

TEST_F(InputAndChoiceTest, StandardNamesInAnyCaseAndANoteForAnyOther) {
  const std::string file = files_ / "named.plist";
  writeSnapshot(file, snapshotOf({{{"UTF8_STRING", bytesOf("selected")}}}));
  const ChildResult primary = restore({"--pasteboard-name", "primary", file});
  ASSERT_EQ(primary.exitStatus, 0) << primary.err;
  EXPECT_EQ(primary.out + primary.err, "");
  EXPECT_EQ(xclipOut("primary", "UTF8_STRING").out, "selected");
  const ChildResult secondary = restore({"--pasteboard-name=Secondary", file});
  ASSERT_EQ(secondary.exitStatus, 0) << secondary.err;
  EXPECT_EQ(secondary.out + secondary.err, "");
  EXPECT_EQ(xclipOut("secondary", "UTF8_STRING").out, "selected");

  // A name of its own is taken as given, with the note once it is owned.
  ASSERT_EQ(client_.selectionOwner("vesk_own"), XCB_WINDOW_NONE);
  const ChildResult own = restore({"--pasteboard-name", "vesk_own", file});
  ASSERT_EQ(own.exitStatus, 0) << own.err;
  EXPECT_EQ(own.out, "");
  EXPECT_EQ(own.err,
            "clipboard-snapshot-restore: note: \"vesk_own\" is not CLIPBOARD, PRIMARY or SECONDARY; it is used as the "
            "name of an X11 selection of its own\n");
  EXPECT_NE(client_.selectionOwner("vesk_own"), XCB_WINDOW_NONE);
}

}  // namespace
}  // namespace vesk::testing
