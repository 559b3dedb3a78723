// --unreadable-types: by default a type the owner refuses is left out, the
// rest saved with status 0, and the left-out types named on stderr, found by
// listing the clipboard again; `fail` saves the failure instead.

#include <gtest/gtest.h>

#include "ClipboardSnapshotFile.h"
#include "OmittedTypes.h"
#include "SaveCommand.h"

namespace vesk::testing {
namespace {

using Representation = ClipboardSnapshotWire::Item::Representation;

// The type count stays 3, the number the owner offered, although two representations are saved;
// the difference is how a reader of the file can tell that one was left out.
TEST_F(SaveCommandTest, RefusedTypeIsLeftOutAndNamedByDefault) {
  const auto owner = startOwner({"--selection", "CLIPBOARD", "a=text:1", "image/tiff=refuse", "c=text:3"});
  const std::string file = files_ / "clip.plist";
  const ChildResult result = save({file});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "clipboard-snapshot-save: left out image/tiff (item 0): the owner refused it\n");
  const auto response = readClipboardSnapshotFile(file);
  ASSERT_TRUE(response.snapshot);
  EXPECT_EQ(response.snapshot->typeCount, 3);
  EXPECT_TRUE(response.snapshot->items[0].representations ==
              (std::vector<Representation>{{"a", bytesOf("1")}, {"c", bytesOf("3")}}));
}

// Both names share one line, in the order the owner offers them, and the wording changes from it
// to them. The option is given explicitly here and must act like the default.
TEST_F(SaveCommandTest, SeveralRefusedTypesAreNamedInOneLine) {
  const auto owner = startOwner({"--selection", "CLIPBOARD", "x=refuse", "a=text:1", "y=refuse"});
  const ChildResult result = save({"--unreadable-types", "omit", files_ / "clip.plist"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "clipboard-snapshot-save: left out x (item 0), y (item 0): the owner refused them\n");
}

TEST_F(SaveCommandTest, RefusedTypesOfAClipboardThatCannotBeToldTheSameAreCountedNotNamed) {
  // Without TIMESTAMP every run gives the clipboard a count of its own, so the
  // listing cannot be known to be of the clipboard captured.
  const auto owner = startOwner({"--selection", "CLIPBOARD", "TIMESTAMP=refuse", "a=text:1", "b=refuse"});
  // TIMESTAMP is refused as well, yet the message counts 1 type: b is the one left out.
  const std::string file = files_ / "clip.plist";
  const ChildResult result = save({file});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err,
            "clipboard-snapshot-save: left out 1 type the owner refused (not named: the clipboard may have changed "
            "since)\n");
  ASSERT_TRUE(readClipboardSnapshotFile(file).snapshot);
}

// One refused type is enough to give up the readable one too. FILE is still written, holding the
// failure code in place of a snapshot, and status 1 tells the two outcomes apart.
TEST_F(SaveCommandTest, FailSavesTheFailureCode) {
  const auto owner = startOwner({"--selection", "CLIPBOARD", "a=text:1", "image/tiff=refuse"});
  const std::string file = files_ / "clip.plist";
  const ChildResult result = save({"--unreadable-types", "fail", file});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err,
            "clipboard-snapshot-save: the clipboard was not captured: unreadable-type (written to " + file + ")\n");
  EXPECT_EQ(readClipboardSnapshotFile(file).failure, "unreadable-type");
}

TEST_F(SaveCommandTest, UnreadableTypesTakesOnlyOmitOrFail) {
  const auto owner = startOwner({"--selection", "CLIPBOARD", "a=text:1"});
  // Omit shows that case matters, and the empty value that a missing word does not fall back to
  // the default.
  for (const std::string value : {"Omit", "skip", ""}) {
    // Joined with an equals sign, so that the empty value still belongs to this option and FILE is
    // not taken for it.
    const ChildResult result = save({"--unreadable-types=" + value, files_ / "clip.plist"});
    EXPECT_EQ(result.exitStatus, 64) << value;
    EXPECT_TRUE(result.err.starts_with("clipboard-snapshot-save: --unreadable-types needs omit or fail\nusage: "))
        << result.err;
  }
  // Arguments are checked before the clipboard is touched, so the owner has reported nothing and
  // no file exists.
  EXPECT_TRUE(owner.process->linesSoFar().empty());
  EXPECT_EQ(files_.entries(), std::vector<std::string>{});
}

struct MissingCase {
  std::string name;
  save::ItemTypes listed;
  save::ItemTypes saved;
  // Pairs of an item's index and a type it lacks. An empty list means that nothing is missing,
  // while nullopt means that the two sides cannot be compared.
  std::optional<std::vector<std::pair<std::size_t, std::string>>> missing;
};

// Repeats are matched one for one: a, b, a listed against a, b saved leaves one a missing from
// item 0, where comparing plain sets would find nothing. In the two-item case, b is reported with
// index 1. With two items listed and one saved there is no pairing of items, hence nullopt.
TEST(MissingTypes, AreTheDifferenceOfEachItemsListedAndSavedTypesCountingRepeats) {
  const MissingCase cases[] = {
      {"NoneMissing", {{"a", "b"}}, {{"a", "b"}}, std::vector<std::pair<std::size_t, std::string>>{}},
      {"OneOfTwoItems", {{"a"}, {"b", "c"}}, {{"a"}, {"c"}}, {{{1, "b"}}}},
      {"OneOfARepeatedType", {{"a", "b", "a"}}, {{"a", "b"}}, {{{0, "a"}}}},
      {"RepeatsSavedTwiceAreBothMatched",
       {{"a", "a"}},
       {{"a", "a"}},
       std::vector<std::pair<std::size_t, std::string>>{}},
      {"ItemCountsDiffer", {{"a"}, {"b"}}, {{"a"}}, std::nullopt},
  };
  for (const MissingCase& tested : cases) {
    EXPECT_EQ(save::missingTypes(tested.listed, tested.saved), tested.missing) << tested.name;
  }
}

}  // namespace
}  // namespace vesk::testing
