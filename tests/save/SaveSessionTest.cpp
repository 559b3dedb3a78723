// Which clipboard save reads: the standard names in any case, the note on any
// other name where X11 serves, and why a clipboard was unavailable.

#include <gtest/gtest.h>

#include "ClipboardSnapshotFile.h"
#include "SaveCommand.h"

namespace vesk::testing {
namespace {

// Runs save in sessions that differ in their display variables and in the clipboard name asked
// for, then compares the exit status, standard error and the file written. Where an X server
// answers, a test first gives the selection an owner, then saves, then reads the file back to see
// whose content arrived. Where nothing answers, the test spells out the environment itself, and
// one failure code, unavailable, is expected with a reason that differs by session.
class StandardNameTest : public SaveCommandTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(StandardNameTest, ReadsThatSelectionWithoutANote) {
  // xclip owns PRIMARY; our scripted owner CLIPBOARD, so that a wrong mapping shows.
  const auto clipboard = startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:from CLIPBOARD"});
  const std::string content = files_ / "content";
  writeFile(content, "from xclip's PRIMARY");
  // The watch is set before xclip starts, so that a quick change of owner is not missed. save must
  // wait for that change, or it could read PRIMARY while nobody owns it.
  client_.watchSelection("PRIMARY");
  BackgroundOptions options;
  options.environment = {"DISPLAY=" + server_.display()};
  BackgroundProcess xclip(VESK_XCLIP_PATH, {"-i", "-quiet", "-selection", "primary", content}, options);
  ASSERT_TRUE(client_.awaitOwnerChange()) << "xclip did not take PRIMARY";

  const std::string file = files_ / "clip.plist";
  const ChildResult result = save({"--pasteboard-name", GetParam(), file});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto response = readClipboardSnapshotFile(file);
  ASSERT_TRUE(response.snapshot);
  ASSERT_EQ(response.snapshot->items.size(), 1u);
  // xclip may offer other types too, so the text is looked up by type rather than by position.
  // Without the flag, a capture lacking UTF8_STRING would pass, as the loop would check nothing.
  bool found = false;
  for (const auto& representation : response.snapshot->items[0].representations) {
    if (representation.type == "UTF8_STRING") {
      EXPECT_EQ(representation.data, bytesOf("from xclip's PRIMARY"));
      found = true;
    }
  }
  EXPECT_TRUE(found) << "no UTF8_STRING captured";
  EXPECT_TRUE(clipboard.process->linesSoFar().empty()) << "CLIPBOARD was read instead";
}

INSTANTIATE_TEST_SUITE_P(Spellings, StandardNameTest, ::testing::Values("primary", "Primary", "PRIMARY", "pRiMaRy"),
                         [](const auto& tested) { return tested.param; });

TEST_F(SaveCommandTest, OtherNameIsUsedAsGivenWithANoteWhereX11Serves) {
  // The owner holds a selection of exactly this name, so its content can only arrive if save
  // passes the name on unchanged. The note goes to standard error without making the status a
  // failure.
  const auto owner = startOwner({"--selection", "primaryish", "UTF8_STRING=text:own selection"});
  const std::string file = files_ / "clip.plist";
  const ChildResult result = save({"--pasteboard-name", "primaryish", file});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err,
            "clipboard-snapshot-save: note: \"primaryish\" is not CLIPBOARD, PRIMARY or SECONDARY; it is used as the "
            "name of an X11 selection of its own\n");
  const auto response = readClipboardSnapshotFile(file);
  ASSERT_TRUE(response.snapshot);
  EXPECT_EQ(response.snapshot->items.at(0).representations.at(0).data, bytesOf("own selection"));
}

struct UnavailableCase {
  std::string name;
  std::vector<std::string> environment;  // besides TMPDIR
  // The text expected after "(written to FILE): ", without the closing newline.
  std::string reason;
};

void PrintTo(const UnavailableCase& tested, std::ostream* out) { *out << tested.name; }

class UnavailableTest : public SaveCommandTest, public ::testing::WithParamInterface<UnavailableCase> {};

TEST_P(UnavailableTest, SaysWhatTheSessionNames) {
  std::vector<std::string> environment = GetParam().environment;
  // A relative WAYLAND_DISPLAY is resolved against this directory, which holds no socket of that
  // name, so the result does not depend on the session running the tests.
  environment.push_back("XDG_RUNTIME_DIR=" + temporary_.path());
  const std::string file = files_ / "clip.plist";
  // No note either: where nothing serves, X11 does not.
  const ChildResult result = save({"--pasteboard-name", "other", file}, environment);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "clipboard-snapshot-save: the clipboard was not captured: unavailable (written to " + file +
                            "): " + GetParam().reason + "\n");
  EXPECT_EQ(readClipboardSnapshotFile(file).failure, "unavailable");
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, UnavailableTest,
    ::testing::Values(
        UnavailableCase{"NothingSet", {"PATH=/usr/bin:/bin"}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        UnavailableCase{"CompositorNotReached",
                        {"WAYLAND_DISPLAY=no-compositor-here"},
                        "the compositor of WAYLAND_DISPLAY=no-compositor-here could not be reached, and DISPLAY is "
                        "not set"}),
    CaseName{});

TEST_F(SaveCommandTest, UnavailableDisplaySaysItsServerWasNotReached) {
  // Far above what the tests' servers take: each takes the lowest free number.
  const std::string display = ":64999";
  const std::string file = files_ / "clip.plist";
  // Only DISPLAY is given, so the reason must name the server that failed to answer, unlike the
  // case above where no variable is set.
  const ChildResult result = save({file}, {"DISPLAY=" + display});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "clipboard-snapshot-save: the clipboard was not captured: unavailable (written to " + file +
                            "): DISPLAY=" + display +
                            " is set but its X server could not be reached or closed the connection\n");
}

}  // namespace
}  // namespace vesk::testing
