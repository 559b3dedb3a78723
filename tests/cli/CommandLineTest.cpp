// The command line the three clipboard-snapshot commands share: --help and
// --version, --opt=value meaning exactly --opt value, and the refusals that
// hold for every command.

#include <gtest/gtest.h>

#include <filesystem>

#include "ClipboardSnapshotFile.h"
#include "plist/PropertyListEncoder.h"
#include "X11HelperFixture.h"

namespace vesk::testing {
namespace {

// Runs the three commands as child processes and compares exit status, standard output and
// standard error with text built from one description per command. The Command constants feed
// usageLine, and through usageError the expected refusals, so editing an option list changes those
// expectations together. The usage tests need only run(), while SpellingTest adds a display, a
// selection owner where the situation has one, and a FILE. It folds what a run left behind into
// one string, so that a value given apart, a value attached and the option left out can be
// compared whole.
struct Command {
  std::string name;
  std::string path;
  std::vector<std::string> options;  // as the usage line spells them; "..." after one that repeats
  bool namesUsageProblems;           // dump's usage error is the usage line alone
};

// GoogleTest finds this by argument-dependent lookup and shows the name when a case fails, in
// place of a dump of the object's bytes.
void PrintTo(const Command& command, std::ostream* out) { *out << command.name; }

// The order of the options counts: usageLine joins them as they stand here, and the help test
// expects exactly that line first.
const Command kDump{"clipboard-snapshot-dump", VESK_DUMP_PATH, {"--json", "--item N", "--type TYPE"}, false};
const Command kSave{"clipboard-snapshot-save",
                    VESK_SAVE_PATH,
                    {"--pasteboard-name NAME", "--maximum-items N", "--maximum-types N", "--maximum-bytes N",
                     "--deadline SECONDS", "--unreadable-types omit|fail", "--allow-sensitive", "--force"},
                    true};
const Command kRestore{"clipboard-snapshot-restore",
                       VESK_RESTORE_PATH,
                       {"--pasteboard-name NAME", "--item N", "--type TYPE...", "--foreground"},
                       true};

// An option as --help lists it.
std::string listed(const std::string& option) {
  // Cuts the three dots, so "--type TYPE..." gives "--type TYPE", the spelling the description
  // list is searched for.
  return option.ends_with("...") ? option.substr(0, option.size() - 3) : option;
}

std::string usageLine(const Command& command) {
  std::string line = "usage: " + command.name;
  for (const std::string& option : command.options) {
    // The repeat mark goes outside the bracket: "--type TYPE..." becomes " [--type TYPE]...".
    line += " [" + listed(option) + "]" + (option.ends_with("...") ? "..." : "");
  }
  return line + " FILE\n";
}

std::string usageError(const Command& command, const std::string& problem) {
  // For dump the problem is dropped, so its cases prove the status and the usage line but not
  // which problem was found.
  return (command.namesUsageProblems ? command.name + ": " + problem + "\n" : "") + usageLine(command);
}

ChildResult run(const Command& command, const std::vector<std::string>& arguments) {
  ChildOptions options;
  options.environment = {"PATH=/usr/bin:/bin"};
  return runChild(command.path, arguments, options);
}

class EveryCommandTest : public ::testing::TestWithParam<Command> {};

TEST_P(EveryCommandTest, HelpPrintsTheUsageAndEveryOptionOnStandardOutput) {
  const Command& command = GetParam();
  // Wherever it stands, and with a FILE or without.
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"--help"}, {"FILE", "--help"}}) {
    const ChildResult result = run(command, arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    // The added newline demands an empty line between the usage line and what follows it.
    EXPECT_TRUE(result.out.starts_with(usageLine(command) + "\n")) << result.out;
    std::vector<std::string> options = command.options;
    options.insert(options.end(), {"--help", "--version"});
    for (const std::string& option : options) {
      // The line break and two spaces in front, and two spaces behind, tie the match to an entry
      // of the description list; the usage line, where the same option stands in brackets, can't
      // satisfy it.
      EXPECT_NE(result.out.find("\n  " + listed(option) + "  "), std::string::npos) << option << " is not described";
    }
  }
}

TEST_P(EveryCommandTest, VersionPrintsTheProjectVersion) {
  const ChildResult result = run(GetParam(), {"--version"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, GetParam().name + " " + VESK_PROJECT_VERSION + "\n");
}

// Covers shortened names, which getopt_long would accept when unambiguous, values attached to
// options that take none, and single-dash clusters. The message must repeat the argument whole:
// "-xyz" is reported as such, not as "-x".
TEST_P(EveryCommandTest, RefusesWhatIsNotOneOfItsOptionsSpelledInFull) {
  const Command& command = GetParam();
  for (const std::string option : {"--hel", "--versio", "--help=yes", "--version=", "-x", "-xyz", "---help", "--=x"}) {
    // FILE is given too, so a missing FILE can't be what causes the refusal.
    const ChildResult result = run(command, {option, "FILE"});
    EXPECT_EQ(result.exitStatus, 64) << option;
    EXPECT_EQ(result.out, "") << option;
    EXPECT_EQ(result.err, usageError(command, "unknown option " + option)) << option;
  }
}

TEST_P(EveryCommandTest, TakesOptionsAfterFileAndNothingAfterTheirEnd) {
  const Command& command = GetParam();
  // "--" ends the options, so "--help" is a FILE, a second one here.
  const ChildResult twoFiles = run(command, {"FILE", "--", "--help"});
  // Had "--" not ended the options, "--help" would have printed the help with status 0.
  EXPECT_EQ(twoFiles.exitStatus, 64);
  EXPECT_EQ(twoFiles.err, usageError(command, "name exactly one FILE"));
  // "-" is a FILE as well.
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"-", "FILE"}, {"--", "-", "FILE"}}) {
    EXPECT_EQ(run(command, arguments).err, usageError(command, "name exactly one FILE"));
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, EveryCommandTest, ::testing::Values(kDump, kSave, kRestore),
                         [](const auto& tested) { return tested.param.name.substr(tested.param.name.rfind('-') + 1); });

struct EmptyValueCase {
  const Command* command;
  std::string option;
  std::string needs;
};

// Both spellings must fail alike, in status and in message.
TEST(AttachedValue, LeftEmptyIsRefusedLikeAMissingOne) {
  const EmptyValueCase cases[] = {
      {&kSave, "--pasteboard-name", "needs a value"},
      {&kSave, "--maximum-items", "needs a count (decimal digits)"},
      {&kSave, "--maximum-types", "needs a count (decimal digits)"},
      {&kSave, "--maximum-bytes", "needs a count (decimal digits)"},
      {&kSave, "--deadline", "needs a number of seconds from 1 to 999999"},
      {&kSave, "--unreadable-types", "needs omit or fail"},
      {&kRestore, "--pasteboard-name", "needs a value"},
      {&kRestore, "--item", "needs an item number (0 is the first)"},
      {&kRestore, "--type", "needs a value"},
      {&kDump, "--item", "needs an item number (0 is the first)"},
      {&kDump, "--type", "needs a value"},
  };
  for (const EmptyValueCase& tested : cases) {
    const ChildResult empty = run(*tested.command, {tested.option + "=", "FILE"});
    // The option stands last so that nothing follows it; before FILE it would take FILE as its
    // value.
    const ChildResult missing = run(*tested.command, {"FILE", tested.option});
    EXPECT_EQ(empty.exitStatus, 64) << tested.option;
    EXPECT_EQ(empty.err, usageError(*tested.command, tested.option + " " + tested.needs));
    EXPECT_EQ(empty.err, missing.err);
    EXPECT_EQ(empty.exitStatus, missing.exitStatus);
  }
}

// --opt=value against --opt value, each run in the same situation, with a
// value that changes what the command does.
struct SpellingCase {
  std::string name;
  enum class Situation {
    savePrimary,            // save; an owner holds PRIMARY with 2 types of 5 bytes, nobody CLIPBOARD
    restoreTwoItems,        // restore a snapshot of two items
    restoreEmptyOnPrimary,  // restore a snapshot of no items, which clears; an owner holds PRIMARY
  } situation;
  // Also run alone as the baseline, so the option under test must not be among them.
  std::vector<std::string> before;  // options before the one tested, in both spellings
  std::string option;
  std::string value;
  bool changesTheOutcome = true;  // compared with leaving the option out
};

void PrintTo(const SpellingCase& tested, std::ostream* out) { *out << tested.name; }

class SpellingTest : public X11HelperTest, public ::testing::WithParamInterface<SpellingCase> {
 protected:
  // Status, messages and what the run left: FILE's content for save, whether
  // PRIMARY's owner kept it for restore.
  std::string outcome(const std::vector<std::string>& options) {
    // May run three times in one test, so each call has to set up the same situation again. FILE
    // keeps one path throughout, which lets messages that name it compare equal.
    std::vector<std::string> arguments = options;
    const std::string file = files_ / "clip.plist";
    arguments.push_back(file);
    ChildOptions child;
    child.environment = {"DISPLAY=" + server_.display(), "TMPDIR=" + temporary_.path()};
    std::string left;
    ChildResult result;
    switch (GetParam().situation) {
      case SpellingCase::Situation::savePrimary: {
        const auto owner = startOwner({"--selection", "PRIMARY", "UTF8_STRING=text:abc", "image/png=hex:0089"});
        result = runChild(VESK_SAVE_PATH, arguments, child);
        if (std::filesystem::exists(file)) {
          const auto response = readClipboardSnapshotFile(file);
          // Leaves "N items" or "failure CODE"; when save wrote no file, the text stays empty.
          left = response.snapshot ? std::to_string(response.snapshot->items.size()) + " items" : "";
          left += response.failure ? "failure " + *response.failure : "";
          // The next run must find no FILE either, or it would start from a different situation
          // than this one.
          std::filesystem::remove(file);
        }
        break;
      }
      case SpellingCase::Situation::restoreTwoItems:
        writeFileOnce(file, snapshotOf({{{"A", bytesOf("a")}}, {{"B", bytesOf("b")}}}));
        result = runChild(VESK_RESTORE_PATH, arguments, child);
        break;
      case SpellingCase::Situation::restoreEmptyOnPrimary: {
        writeFileOnce(file, snapshotOf({}));
        const auto owner = startOwner({"--selection", "PRIMARY", "UTF8_STRING=text:abc"});
        result = runChild(VESK_RESTORE_PATH, arguments, child);
        // Compares windows, so another client taking PRIMARY counts as lost just as a cleared
        // selection does.
        left = client_.selectionOwner("PRIMARY") == owner.window ? "PRIMARY kept" : "PRIMARY lost";
        break;
      }
    }
    return "status " + std::to_string(result.exitStatus) + "\nout: " + result.out + "\nerr: " + result.err +
           "\nleft: " + left;
  }

  TemporaryDirectory temporary_;
  TemporaryDirectory files_;

 private:
  void writeFileOnce(const std::string& file, const ClipboardSnapshotHelperResponse& response) {
    // Restore's FILE stays for the later runs of the same test; the situation is fixed per test,
    // so the content would be the same anyway.
    if (std::filesystem::exists(file)) return;
    const Bytes bytes = platform::PropertyListEncoder().encode(response);
    writeFile(file, std::string(bytes.begin(), bytes.end()));
  }
};

TEST_P(SpellingTest, AttachedValueIsTakenLikeASeparateOne) {
  const SpellingCase& tested = GetParam();
  std::vector<std::string> separate = tested.before;
  separate.insert(separate.end(), {tested.option, tested.value});
  std::vector<std::string> attached = tested.before;
  attached.push_back(tested.option + "=" + tested.value);

  const std::string separately = outcome(separate);
  // Two runs refused as usage errors, status 64, could match each other without the value ever
  // being used, so such a status fails here first.
  EXPECT_TRUE(separately.starts_with("status 0") || separately.starts_with("status 1") ||
              separately.starts_with("status 65"))
      << separately;
  EXPECT_EQ(outcome(attached), separately);
  if (tested.changesTheOutcome) {
    // Without this, a command that ignored the option in both spellings would pass.
    EXPECT_NE(outcome(tested.before), separately) << "the case does not show that the value is used";
  }
}

using Situation = SpellingCase::Situation;

// Each limit lies below what PRIMARY holds: 0 items against one, 1 type against two, 3 bytes
// against 3 + 2 = 5. The limit rows name PRIMARY beforehand because nobody holds CLIPBOARD. Items
// count from 0, so "--item 2" asks for a third item of a snapshot that has two. A deadline of 30
// seconds is not expected to run out, hence the false: its result equals that of leaving it out.
INSTANTIATE_TEST_SUITE_P(
    Options, SpellingTest,
    ::testing::Values(
        SpellingCase{"SavePasteboardName", Situation::savePrimary, {}, "--pasteboard-name", "PRIMARY"},
        SpellingCase{
            "SaveMaximumItems", Situation::savePrimary, {"--pasteboard-name", "PRIMARY"}, "--maximum-items", "0"},
        SpellingCase{
            "SaveMaximumTypes", Situation::savePrimary, {"--pasteboard-name", "PRIMARY"}, "--maximum-types", "1"},
        SpellingCase{
            "SaveMaximumBytes", Situation::savePrimary, {"--pasteboard-name", "PRIMARY"}, "--maximum-bytes", "3"},
        SpellingCase{
            "SaveDeadline", Situation::savePrimary, {"--pasteboard-name", "PRIMARY"}, "--deadline", "30", false},
        SpellingCase{"RestoreItem", Situation::restoreTwoItems, {}, "--item", "2"},
        SpellingCase{"RestorePasteboardName", Situation::restoreEmptyOnPrimary, {}, "--pasteboard-name", "PRIMARY"}),
    CaseName{});

}  // namespace
}  // namespace vesk::testing
