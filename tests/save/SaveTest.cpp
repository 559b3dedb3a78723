// clipboard-snapshot-save end to end with the real helper: every status,
// FILE's mode and exclusivity, the deadline, and the private directory gone
// afterwards on every path, interruptions and deaths included.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "ClipboardSnapshotFile.h"
#include "HangingDisplay.h"
#include "X11HelperFixture.h"

namespace vesk::testing {
namespace {

// Runs the built save command against a scripted clipboard owner or a display that never answers,
// and checks its status, its message, FILE and what remains in TMPDIR. Most cases follow one path:
// start an owner, run save to its end, then inspect the results. Those that interfere with a
// running helper put save on a second thread, wait until the helper has connected, act on it, and
// only then collect the result. The parameterized fixtures extend the same base, which gives save
// a TMPDIR of its own apart from FILE's directory, so anything left there is save's.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// lstat does not follow links, so a dangling link counts as present, which a plain stat would
// report as missing.
bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// Call this while the process still exists: without a stat line there is no ')' to find and substr
// throws. For "42 (a) b) S 7 1" the text after the last ") " is "S 7 1", so the state is S and the
// parent 7.
pid_t parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

class SaveTest : public X11HelperTest {
 protected:
  ChildResult save(const std::vector<std::string>& arguments, const std::string& display, ChildOptions options = {}) {
    // This replaces any environment the caller put in options, while settings such as the file
    // size limit are kept. A test that needs other variables has to call runChild itself and set
    // TMPDIR again, or expectNoPrivateDirectoryLeft would look in the wrong place.
    options.environment = {"DISPLAY=" + display, "TMPDIR=" + temporary_.path()};
    return runChild(VESK_SAVE_PATH, arguments, options);
  }
  ChildResult save(const std::vector<std::string>& arguments) { return save(arguments, server_.display()); }

  // Meaningful only once save has ended, since the directory is expected to exist while the helper
  // runs.
  void expectNoPrivateDirectoryLeft() {
    EXPECT_EQ(temporary_.entries(), std::vector<std::string>{}) << "the private directory was left behind";
  }

  TemporaryDirectory temporary_;  // TMPDIR: the private directory is made here
  TemporaryDirectory files_;      // where FILE goes
};

TEST_F(SaveTest, SnapshotGoesToFileWithModeZeroSixHundredAndStatusZero) {
  const auto owner = startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:saved", "image/png=hex:0089"});
  const std::string file = files_ / "clip.plist";
  const ChildResult result = save({file});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(modeOf(file), 0600u);
  const auto response = readClipboardSnapshotFile(file);
  ASSERT_TRUE(response.snapshot);
  EXPECT_EQ(response.snapshot->sourceChangeCount, owner.identity());
  ASSERT_EQ(response.snapshot->items.size(), 1u);
  // The comparison covers the order of the types as well as their bytes. The image starts with a
  // zero byte, so data cut off at a NUL would show.
  EXPECT_TRUE(response.snapshot->items[0].representations ==
              (std::vector<ClipboardSnapshotWire::Item::Representation>{{"UTF8_STRING", bytesOf("saved")},
                                                                        {"image/png", Bytes{0x00, 0x89}}}));
  expectNoPrivateDirectoryLeft();
}

TEST_F(SaveTest, FailureCodeIsWrittenAndShownWithStatusOne) {
  const auto owner = startOwner({"--selection", "PRIMARY", "UTF8_STRING=text:too long"});
  const std::string file = files_ / "clip.plist";
  // "too long" is 8 bytes against a limit of 3, so the helper gives up with byte-limit, and the
  // file then carries that code instead of a snapshot.
  const ChildResult result = save({"--pasteboard-name", "PRIMARY", "--maximum-bytes", "3", file});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err,
            "clipboard-snapshot-save: the clipboard was not captured: byte-limit (written to " + file + ")\n");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(readClipboardSnapshotFile(file).failure, "byte-limit");
  expectNoPrivateDirectoryLeft();
}

TEST_F(SaveTest, ExistingFileIsRefusedUnlessForcedAndThenReplacedWhole) {
  const auto owner = startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:new"});
  const std::string file = files_ / "clip.plist";
  // The old file gets a mode other than 0600, so that the mode found after --force shows that the
  // old permissions did not survive.
  writeFile(file, "old");
  ::chmod(file.c_str(), 0644);
  const ChildResult refused = save({file});
  EXPECT_EQ(refused.exitStatus, 73);
  EXPECT_EQ(refused.err, "clipboard-snapshot-save: " + file + " exists; --force replaces it\n");
  EXPECT_EQ(readFile(file), "old");
  EXPECT_TRUE(owner.process->linesSoFar().empty()) << "the clipboard was read although FILE exists";

  const ChildResult forced = save({"--force", file});
  EXPECT_EQ(forced.exitStatus, 0) << forced.err;
  EXPECT_EQ(modeOf(file), 0600u);
  ASSERT_TRUE(readClipboardSnapshotFile(file).snapshot);
  // Nothing but FILE may remain beside it, so a temporary file used for the replacement would fail
  // here.
  EXPECT_EQ(files_.entries(), std::vector<std::string>{"clip.plist"});
  expectNoPrivateDirectoryLeft();
}

TEST_F(SaveTest, DanglingLinkCountsAsExistingAndIsNeverReplacedNorWrittenThrough) {
  const auto owner = startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:new"});
  const std::string file = files_ / "clip.plist";
  const std::string target = files_ / "elsewhere";
  // The target does not exist, so a check that followed the link would take FILE as free, and a
  // write through it would create the target.
  ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
  EXPECT_EQ(save({file}).exitStatus, 73);
  EXPECT_EQ(save({"--force", file}).exitStatus, 73);
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(file)));
  EXPECT_FALSE(exists(target));
}

struct HelperStatusCase {
  std::string name;
  std::vector<std::string> options;  // before FILE
  // When this is set, save runs under the launcher instead of directly.
  std::string failingCalls;          // for the failure launcher; empty: none
  std::optional<rlim_t> fileSizeLimit;
  int status;
  std::string message;
};

// Shown by their names in test listings.
void PrintTo(const HelperStatusCase& tested, std::ostream* out) { *out << tested.name; }

class HelperStatusTest : public SaveTest, public ::testing::WithParamInterface<HelperStatusCase> {};

TEST_P(HelperStatusTest, IsReportedAndNothingIsSaved) {
  const auto owner = startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:content"});
  const std::string file = files_ / "clip.plist";
  std::vector<std::string> arguments = GetParam().options;
  arguments.push_back(file);
  ChildOptions options;
  options.fileSizeLimit = GetParam().fileSizeLimit;
  ChildResult result;
  if (GetParam().failingCalls.empty()) {
    result = save(arguments, server_.display(), options);
  } else {
    options.environment = {"DISPLAY=" + server_.display(), "TMPDIR=" + temporary_.path()};
    // FILE is already last, so the launcher sees its own argument first, then the program to run,
    // then that program's arguments: "fchmod:1", save's path, FILE.
    arguments.insert(arguments.begin(), {GetParam().failingCalls, VESK_SAVE_PATH});
    result = runChild(VESK_SYSCALL_FAILURE_LAUNCHER, arguments, options);
  }
  EXPECT_EQ(result.exitStatus, GetParam().status);
  EXPECT_EQ(result.err, "clipboard-snapshot-save: " + GetParam().message + "\n");
  EXPECT_FALSE(exists(file));
  expectNoPrivateDirectoryLeft();
}

// The empty name gets past save's own parsing and is turned down by the helper, so no usage text
// follows, unlike in UsageTest. In the last case the 7 bytes of content would fit in 16, but the
// encoded snapshot does not.
INSTANTIATE_TEST_SUITE_P(
    HelperStatuses, HelperStatusTest,
    ::testing::Values(
        HelperStatusCase{"RefusedInvocation",
                         {"--pasteboard-name", ""},
                         "",
                         std::nullopt,
                         64,
                         "the helper refused the invocation (status 64); nothing was saved"},
        HelperStatusCase{"CannotRestrictItsFile",
                         {},
                         "fchmod:1",
                         std::nullopt,
                         73,
                         "the helper could not restrict its file to mode 0600 (status 73); nothing was saved"},
        HelperStatusCase{"CannotWrite",
                         {},
                         "",
                         rlim_t{16},
                         74,
                         "the helper could not encode or write the snapshot (status 74); nothing was saved"}),
    CaseName{});

TEST_F(SaveTest, HelperThatDiesIsReportedAndNothingIsSaved) {
  HangingDisplay hanging;
  const std::string file = files_ / "clip.plist";
  // save blocks until its child ends, so it needs its own thread while this one deals with the
  // helper. The future must be declared after the display and the path: its destructor waits for
  // the thread, whose lambda refers to both.
  auto running = std::async(std::launch::async, [&] { return save({file}, hanging.display()); });
  const pid_t helper = hanging.awaitClient();
  ::kill(helper, SIGKILL);
  const ChildResult result = running.get();
  EXPECT_EQ(result.exitStatus, 70);
  EXPECT_EQ(result.err, "clipboard-snapshot-save: the helper died of signal 9 (KILL); nothing was saved\n");
  EXPECT_FALSE(exists(file));
  expectNoPrivateDirectoryLeft();
}

TEST_F(SaveTest, HelperThatOverrunsTheDeadlineIsKilled) {
  HangingDisplay hanging;
  const std::string file = files_ / "clip.plist";
  auto running = std::async(std::launch::async, [&] { return save({"--deadline", "1", file}, hanging.display()); });
  hanging.awaitClient();
  // Checked apart from save's status, because save could report the timeout and still leave the
  // helper running.
  EXPECT_TRUE(hanging.awaitClientGone()) << "the helper outlived the deadline";
  const ChildResult result = running.get();
  EXPECT_EQ(result.exitStatus, 75);
  EXPECT_EQ(result.err,
            "clipboard-snapshot-save: the helper did not finish within 1 s and was stopped; nothing was "
            "saved\n");
  EXPECT_FALSE(exists(file));
  expectNoPrivateDirectoryLeft();
}

class InterruptionTest : public SaveTest, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptionTest, EndsTheHelperRemovesThePrivateDirectoryAndEndsBySignal) {
  HangingDisplay hanging;
  const std::string file = files_ / "clip.plist";
  auto running = std::async(std::launch::async, [&] { return save({file}, hanging.display()); });
  // The pid of save is hidden inside runChild on the other thread, so it is found as the parent of
  // the helper, which must therefore still be alive when the signal is sent.
  const pid_t helper = hanging.awaitClient();
  ASSERT_EQ(temporary_.entries().size(), 1u) << "the private directory should exist while the helper runs";
  ::kill(parentOf(helper), GetParam());
  EXPECT_TRUE(hanging.awaitClientGone()) << "the helper outlived the save command";
  const ChildResult result = running.get();
  // save must die of the signal itself rather than exit with a code, so that its caller can tell
  // an interruption from a failure.
  EXPECT_EQ(result.signal, GetParam());
  EXPECT_FALSE(exists(file));
  expectNoPrivateDirectoryLeft();
}

// sigabbrev_np gives the name without its prefix, such as TERM for SIGTERM, which is valid in a
// test name.
INSTANTIATE_TEST_SUITE_P(Signals, InterruptionTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& tested) { return std::string(sigabbrev_np(tested.param)); });

struct UsageCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string problem;
};

void PrintTo(const UsageCase& tested, std::ostream* out) { *out << tested.name; }

class UsageTest : public SaveTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, IsRefusedBeforeTheHelperRuns) {
  const auto owner = startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:content"});
  const ChildResult result = save(GetParam().arguments);
  EXPECT_EQ(result.exitStatus, 64);
  // Only the problem and the start of the usage text are compared, so the options' description can
  // change without breaking these cases.
  EXPECT_TRUE(result.err.starts_with("clipboard-snapshot-save: " + GetParam().problem + "\nusage: ")) << result.err;
  EXPECT_TRUE(owner.process->linesSoFar().empty());
  expectNoPrivateDirectoryLeft();
}

// Apart from the two FILE cases, each names one FILE, so the option is the only thing wrong. "-1"
// is taken as the value of --maximum-items and not as another option.
INSTANTIATE_TEST_SUITE_P(
    Usage, UsageTest,
    ::testing::Values(
        UsageCase{"NoFile", {}, "name exactly one FILE"}, UsageCase{"TwoFiles", {"a", "b"}, "name exactly one FILE"},
        UsageCase{"UnknownOption", {"--verbose", "a"}, "unknown option --verbose"},
        UsageCase{"LimitNotACount", {"--maximum-items", "-1", "a"}, "--maximum-items needs a count (decimal digits)"},
        UsageCase{"ZeroDeadline", {"--deadline", "0", "a"}, "--deadline needs a number of seconds from 1 to 999999"},
        UsageCase{"MissingValue", {"a", "--pasteboard-name"}, "--pasteboard-name needs a value"}),
    CaseName{});

TEST_F(SaveTest, HelperIsNotLookedUpThroughPath) {
  // The installed path is the second place save looks, so a helper there would be found and status
  // 69 would not come.
  if (exists(VESK_HELPER_INSTALLED_PATH)) GTEST_SKIP() << "a helper is installed at " << VESK_HELPER_INSTALLED_PATH;
  // A copy of the command alone in a bin directory, with the real helper reachable through PATH only.
  const std::string alone = files_ / "bin/clipboard-snapshot-save";
  std::filesystem::create_directory(files_ / "bin");
  std::filesystem::copy_file(VESK_SAVE_PATH, alone);
  ::chmod(alone.c_str(), 0755);
  const std::string helperDirectory = std::filesystem::path(VESK_HELPER_PATH).parent_path();
  ChildOptions options;
  options.environment = {"DISPLAY=" + server_.display(), "TMPDIR=" + temporary_.path(), "PATH=" + helperDirectory};
  const ChildResult result = runChild(alone, {files_ / "clip.plist"}, options);
  EXPECT_EQ(result.exitStatus, 69);
  // The message shows the path with its ".." steps resolved, as "bin/../x" becomes "x". This is
  // done on the text alone, since the helper's directory does not exist here.
  const std::string besideUs =
      std::filesystem::path(files_ / "bin/" VESK_HELPER_DIR_FROM_BINDIR "/VeskClipboardSnapshotHelper")
          .lexically_normal();
  EXPECT_EQ(result.err, "clipboard-snapshot-save: the snapshot helper is not installed (looked for " + besideUs +
                            " and " VESK_HELPER_INSTALLED_PATH ")\n");
}

}  // namespace
}  // namespace vesk::testing
