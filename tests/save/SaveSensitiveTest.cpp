// Content a password manager marked secret: save refuses it by default (the
// failure code sensitive, status 1, a line that says why and what saves it),
// having asked the owner for the mark alone, so that no byte of the password
// is anywhere on disk; --allow-sensitive saves it like anything else.

#include <gtest/gtest.h>

#include <filesystem>

#include "ClipboardSnapshotFile.h"
#include "SaveCommand.h"

namespace vesk::testing {
namespace {

using Representation = ClipboardSnapshotWire::Item::Representation;

const std::string kHint = "x-kde-passwordManagerHint";
const std::string kPassword = "correct-horse-Battery-staple-7";

// Files below `root` whose bytes contain `needle`.
std::vector<std::string> filesHolding(const std::string& root, const std::string& needle) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && readFile(entry.path()).find(needle) != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

using SaveSensitiveTest = SaveCommandTest;

TEST_F(SaveSensitiveTest, SecretIsRefusedByDefaultAndOnlyTheMarkIsAskedFor) {
  ScriptedOwner owner =
      startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:" + kPassword, kHint + "=text:secret"});
  const std::string file = files_ / "clip.plist";
  const ChildResult result = save({file});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "clipboard-snapshot-save: the clipboard was not captured: sensitive (written to " + file +
                            "): the clipboard holds a password manager's secret (x-kde-passwordManagerHint); "
                            "--allow-sensitive saves it\n");
  EXPECT_EQ(readClipboardSnapshotFile(file).failure, "sensitive");
  EXPECT_EQ(owner.requests(), (std::vector<std::string>{"TARGETS", "TIMESTAMP", "TARGETS", "TARGETS", kHint}));
  EXPECT_EQ(filesHolding(files_.path(), kPassword), std::vector<std::string>{});
  EXPECT_EQ(temporary_.entries(), std::vector<std::string>{});
}

TEST_F(SaveSensitiveTest, AllowSensitiveSavesEverything) {
  ScriptedOwner owner =
      startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:" + kPassword, kHint + "=text:secret"});
  const std::string file = files_ / "clip.plist";
  const ChildResult result = save({"--allow-sensitive", file});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto response = readClipboardSnapshotFile(file);
  ASSERT_TRUE(response.snapshot);
  EXPECT_TRUE(response.snapshot->items[0].representations ==
              (std::vector<Representation>{{"UTF8_STRING", bytesOf(kPassword)}, {kHint, bytesOf("secret")}}));
}

// Another value marks nothing: saved by default, the mark kept with the rest.
TEST_F(SaveSensitiveTest, OtherMarkIsSavedByDefault) {
  ScriptedOwner owner =
      startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:" + kPassword, kHint + "=text:public"});
  const std::string file = files_ / "clip.plist";
  const ChildResult result = save({file});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const auto response = readClipboardSnapshotFile(file);
  ASSERT_TRUE(response.snapshot);
  EXPECT_TRUE(response.snapshot->items[0].representations ==
              (std::vector<Representation>{{"UTF8_STRING", bytesOf(kPassword)}, {kHint, bytesOf("public")}}));
}

}  // namespace
}  // namespace vesk::testing
