// Where clipboard-snapshot-save looks for its helper: in the libexec directory
// beside its own bin directory, so that a tree copied or moved elsewhere works
// as it is, and then where the helper was installed to. Never through PATH,
// and no longer next to the command.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vesk/ClipboardSnapshotFile.h>
#include <filesystem>
#include <string>

#include "X11HelperFixture.h"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;

enum class HelperPlace { libexecBesideBin, nextToCommand, onPathOnly };

// One place to put the helper and the exit status save must then give; the name becomes part of
// the test's name and of gtest's output.
struct HelperLocationCase {
  std::string name;
  HelperPlace place;
  int expectedStatus;
};

void PrintTo(const HelperLocationCase& tested, std::ostream* out) { *out << tested.name; }

class HelperLocationTest : public X11HelperTest, public ::testing::WithParamInterface<HelperLocationCase> {
 protected:
  // Parent directories that already exist are accepted, as bin/ does when the helper goes next to
  // the command. An existing `to` makes copy_file throw, so each destination is written once per
  // test.
  void copyExecutable(const std::string& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to);
    ::chmod(to.c_str(), 0755);
  }

  TemporaryDirectory prefix_;     // the copied tree: bin/ and the helper's directory
  TemporaryDirectory elsewhere_;  // a directory on PATH
  TemporaryDirectory temporary_;  // TMPDIR
};

TEST_P(HelperLocationTest, CopiedTreeRunsOnlyTheHelperBesideItsBin) {
  const HelperLocationCase& tested = GetParam();
  // The cases that expect a failure need both lookup places to be empty. A helper installed on
  // this machine would be found at the second one and save would succeed, so they are skipped; the
  // case expecting 0 runs regardless.
  if (tested.expectedStatus != 0 && fs::exists(VESK_HELPER_INSTALLED_PATH)) {
    GTEST_SKIP() << "a helper is installed at " << VESK_HELPER_INSTALLED_PATH;
  }
  const fs::path save = fs::path(prefix_.path()) / "bin/clipboard-snapshot-save";
  copyExecutable(VESK_SAVE_PATH, save);
  // Normalised because the error message below is compared as text, and a path still holding a
  // parent step would differ from the one save prints.
  const fs::path libexecHelper =
      (fs::path(prefix_.path()) / "bin" / VESK_HELPER_DIR_FROM_BINDIR / "VeskClipboardSnapshotHelper")
          .lexically_normal();
  switch (tested.place) {
    case HelperPlace::libexecBesideBin:
      copyExecutable(VESK_HELPER_PATH, libexecHelper);
      break;
    case HelperPlace::nextToCommand:
      copyExecutable(VESK_HELPER_PATH, save.parent_path() / "VeskClipboardSnapshotHelper");
      break;
    case HelperPlace::onPathOnly:
      copyExecutable(VESK_HELPER_PATH, fs::path(elsewhere_.path()) / "VeskClipboardSnapshotHelper");
      break;
  }
  const auto owner = startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:copied tree"});
  const std::string file = elsewhere_ / "clip.plist";
  ChildOptions options;
  // PATH is elsewhere_ in each case, but a helper lies there just for onPathOnly, so a search
  // through PATH would turn that case's expected failure into a success.
  options.environment = {"DISPLAY=" + server_.display(), "TMPDIR=" + temporary_.path(), "PATH=" + elsewhere_.path()};
  const ChildResult result = runChild(save, {file}, options);

  EXPECT_EQ(result.exitStatus, tested.expectedStatus) << result.err;
  if (tested.expectedStatus == 0) {
    EXPECT_EQ(result.err, "");
    const auto response = readClipboardSnapshotFile(file);
    ASSERT_TRUE(response.snapshot);
    ASSERT_EQ(response.snapshot->items.size(), 1u);
    EXPECT_TRUE(response.snapshot->items[0].representations ==
                (std::vector<ClipboardSnapshotWire::Item::Representation>{{"UTF8_STRING", bytesOf("copied tree")}}));
  } else {
    // Both places are named in the order they are looked at, which also shows that neither the
    // command's own directory nor PATH was added to the list.
    EXPECT_EQ(result.err, "clipboard-snapshot-save: the snapshot helper is not installed (looked for " +
                              libexecHelper.string() + " and " VESK_HELPER_INSTALLED_PATH ")\n");
    EXPECT_FALSE(fs::exists(file));
  }
}

// The first case proves that the copied tree works at all; without it the two failures could come
// from a broken copy.
INSTANTIATE_TEST_SUITE_P(Places, HelperLocationTest,
                         ::testing::Values(HelperLocationCase{"LibexecBesideBin", HelperPlace::libexecBesideBin, 0},
                                           HelperLocationCase{"NextToCommandIsNotLookedAt", HelperPlace::nextToCommand,
                                                              69},
                                           HelperLocationCase{"OnPathOnlyIsNeverUsed", HelperPlace::onPathOnly, 69}),
                         CaseName{});

}  // namespace
}  // namespace vesk::testing
