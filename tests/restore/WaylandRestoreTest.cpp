// clipboard-snapshot-restore on a headless sway through data-control: readers
// side by side and one that closes early, a reader that hoards its pipes,
// PRIMARY, cancellation and clearing. The capture-restore-capture round trips,
// wl-paste reading every type, run on every backend in RoundTripTest.cpp.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "ClipboardSnapshotFile.h"
#include "Pattern.h"
#include "RestoreFixture.h"
#include "WaylandHelperFixture.h"

namespace vesk::testing {
namespace {

// "head\n", then a line of 16 MiB of `fill`: a reader's first line shows it
// is being served long before the end.
constexpr std::size_t kLargeLine = 16u << 20;
Bytes headedLarge(char fill) {
  Bytes data = bytesOf("head\n");
  data.insert(data.end(), kLargeLine - 1, static_cast<std::uint8_t>(fill));
  data.push_back('\n');
  return data;
}

class WaylandRestoreTest : public WaylandHelperTest {
 protected:
  std::vector<std::string> environment() const { return {sway_.environment(), "PATH=/usr/bin:/bin"}; }

  ChildResult save(const std::string& file, std::vector<std::string> options = {}) {
    options.push_back(file);
    ChildOptions childOptions;
    childOptions.environment = environment();
    childOptions.environment.push_back("TMPDIR=" + files_.path());
    return runChild(VESK_SAVE_PATH, options, childOptions);
  }

  ChildResult restore(const std::vector<std::string>& arguments) {
    ChildOptions options;
    options.environment = environment();
    return runChild(VESK_RESTORE_PATH, arguments, options);
  }

  void restoreSnapshot(const ClipboardSnapshotHelperResponse& response, std::vector<std::string> options = {}) {
    const std::string file = files_ / "restored.plist";
    writeSnapshot(file, response);
    options.push_back(file);
    const ChildResult result = restore(options);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
  }

  ChildResult wlPaste(const std::string& type, bool primary = false) {
    ChildOptions options;
    options.environment = environment();
    std::vector<std::string> arguments{"--no-newline", "--type", type};
    if (primary) arguments.push_back("--primary");
    return runChild(VESK_WL_PASTE_PATH, arguments, options);
  }

  TemporaryDirectory files_;
};

TEST_F(WaylandRestoreTest, RepeatedTypeServesItsFirstBytes) {
  // sway lists a type once however often a source offers it.
  restoreSnapshot(snapshotOf(
      {{{"text/plain", bytesOf("first")}, {"text/html", bytesOf("<b>x</b>")}, {"text/plain", bytesOf("second")}}}));
  EXPECT_EQ(typesListedByWlPaste(), (std::vector<std::string>{"text/plain", "text/html"}));
  EXPECT_EQ(wlPaste("text/plain").out, "first");
}

TEST_F(WaylandRestoreTest, ReadersAreServedSideBySide) {
  // One reader that stops taking bytes long before the end holds up no other.
  restoreSnapshot(snapshotOf({{{"image/png", headedLarge('x')}, {"text/plain", bytesOf("meanwhile")}}}));
  BackgroundOptions options;
  options.environment = environment();
  BackgroundProcess stalled(VESK_WL_PASTE_PATH, {"--no-newline", "--type", "image/png"}, options);
  // Its first line has come: it is being served, and stalls as we read no further.
  ASSERT_EQ(stalled.readLine(), "head");
  EXPECT_EQ(wlPaste("text/plain").out, "meanwhile");
  const auto line = stalled.readLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size() + 1, kLargeLine);
  EXPECT_EQ(line->find_first_not_of('x'), std::string::npos);
}

TEST_F(WaylandRestoreTest, AReaderThatAskedBeforeAnotherClientTookTheClipboardGetsEverything) {
  const std::string file = files_ / "foreground.plist";
  writeSnapshot(file, snapshotOf({{{"image/png", headedLarge('y')}}}));
  const std::int64_t seen = client_.announcements(false);
  BackgroundOptions options;
  options.environment = environment();
  BackgroundProcess restore(VESK_RESTORE_PATH, {"--foreground", file}, options);
  ASSERT_TRUE(client_.awaitAnnouncement(false, seen));
  // Its first line has come, so the restore is serving it; reading no
  // further, it stalls long before the end.
  BackgroundProcess reader(VESK_WL_PASTE_PATH, {"--no-newline", "--type", "image/png"}, options);
  ASSERT_EQ(reader.readLine(), "head");
  const auto wlCopy = startWlCopy(bytesOf("theirs"));
  const auto line = reader.readLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size() + 1, kLargeLine);
  EXPECT_EQ(line->find_first_not_of('y'), std::string::npos);
  EXPECT_EQ(restore.readLine(), std::nullopt);
  const int status = restore.stop();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(WaylandRestoreTest, AReaderThatClosesEarlyIsNoError) {
  const Bytes large = patternBytes(0, 16u << 20);
  restoreSnapshot(snapshotOf({{{"image/png", large}}}));
  ChildOptions options;
  options.environment = environment();
  const ChildResult head =
      runChild("/bin/sh", {"-c", "\"$0\" --type image/png | head -c 10 | wc -c", VESK_WL_PASTE_PATH}, options);
  EXPECT_EQ(head.out, "10\n");
  const ChildResult whole = wlPaste("image/png");
  EXPECT_TRUE(Bytes(whole.out.begin(), whole.out.end()) == large);
}

struct HoardingCase {
  std::string name;
  std::string descriptorLimit;  // restore's, as prlimit --nofile takes it
  int requests;                 // how often the hoarder asks, reading nothing
  int batch;                    // requests before it waits for an answer; 0: never
};

void PrintTo(const HoardingCase& tested, std::ostream* out) { *out << tested.name; }

class WaylandHoardingTest : public WaylandRestoreTest, public ::testing::WithParamInterface<HoardingCase> {};

TEST_P(WaylandHoardingTest, TheNextReaderIsServedAndTheRestoreKeepsTheClipboard) {
  // The hoarder keeps a pipe's read end open for every request.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < static_cast<rlim_t>(GetParam().requests) + 64) GTEST_SKIP() << "too low a descriptor limit";
  const Bytes large = patternBytes(0, 4u << 20);
  const std::string file = files_ / "hoarded.plist";
  writeSnapshot(file, snapshotOf({{{"image/png", large}, {"text/plain", bytesOf("small")}}}));
  const std::int64_t seen = client_.announcements(false);
  BackgroundOptions options;
  options.environment = environment();
  BackgroundProcess restore("/usr/bin/prlimit",
                            {"--nofile=" + GetParam().descriptorLimit, "--", VESK_RESTORE_PATH, "--foreground", file},
                            options);
  ASSERT_TRUE(client_.awaitAnnouncement(false, seen));
  const std::string requests = std::to_string(GetParam().requests);
  BackgroundProcess hoarder(VESK_HOARDING_READER_PATH, {"image/png", requests, std::to_string(GetParam().batch)},
                            options);
  // Every request has reached the compositor, so the restore hears of each
  // before it hears of the readers below.
  ASSERT_EQ(hoarder.readLine(), "hoarding " + requests);
  const ChildResult honest = wlPaste("image/png");
  EXPECT_TRUE(Bytes(honest.out.begin(), honest.out.end()) == large) << honest.err;
  EXPECT_EQ(wlPaste("text/plain").out, "small");
  EXPECT_EQ(typesListedByWlPaste(), (std::vector<std::string>{"image/png", "text/plain"}));
  // Still serving: it ends as one that was stopped, not with the compositor lost.
  const int status = restore.stop();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Readers, WaylandHoardingTest,
                         ::testing::Values(
                             // Far more requests than descriptors.
                             HoardingCase{"LowLimit", "128", 1100, 256},
                             // A low soft limit under a high hard one, and
                             // more requests than it allows us at all.
                             HoardingCase{"HighLimit", "1024:20000", 19000, 256}),
                         CaseName{});

TEST_F(WaylandRestoreTest, PrimarySelectionIsRestoredAlone) {
  const auto regular = startWlCopy(bytesOf("regular"));
  restoreSnapshot(snapshotOf({{{"text/plain", bytesOf("primary")}}}), {"--pasteboard-name", "PRIMARY"});
  EXPECT_EQ(wlPaste("text/plain", true).out, "primary");
  EXPECT_EQ(wlPaste("text/plain").out, "regular");
}

TEST_F(WaylandRestoreTest, ForegroundRestoreEndsWithStatusZeroWhenCancelled) {
  const std::string file = files_ / "foreground.plist";
  writeSnapshot(file, snapshotOf({{{"text/plain", bytesOf("mine")}}}));
  const std::int64_t seen = client_.announcements(false);
  BackgroundOptions options;
  options.environment = environment();
  BackgroundProcess restore(VESK_RESTORE_PATH, {"--foreground", file}, options);
  ASSERT_TRUE(client_.awaitAnnouncement(false, seen));
  EXPECT_EQ(wlPaste("text/plain").out, "mine");
  const auto wlCopy = startWlCopy(bytesOf("theirs"));
  EXPECT_EQ(restore.readLine(), std::nullopt);
  const int status = restore.stop();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(wlPaste("text/plain").out, "theirs");
}

TEST_F(WaylandRestoreTest, SnapshotWithoutItemsClearsTheClipboard) {
  const auto wlCopy = startWlCopy(bytesOf("to be cleared"));
  ASSERT_FALSE(typesListedByWlPaste().empty());
  restoreSnapshot(snapshotOf({}));
  EXPECT_TRUE(typesListedByWlPaste().empty());
}

TEST_F(WaylandRestoreTest, OtherClipboardNamesAreAUsageError) {
  const std::string file = files_ / "snapshot.plist";
  writeSnapshot(file, snapshotOf({{{"text/plain", bytesOf("x")}}}));
  const ChildResult result = restore({"--pasteboard-name", "SECONDARY", file});
  EXPECT_EQ(result.exitStatus, 64);
  EXPECT_EQ(result.err,
            "clipboard-snapshot-restore: a Wayland seat has two clipboards, CLIPBOARD and PRIMARY; there is no "
            "SECONDARY\n");
}

TEST_F(WaylandRestoreTest, NamesAreTakenInAnyCaseAndAnUncommonOneIsRefusedWithoutANote) {
  const auto regular = startWlCopy(bytesOf("regular"));
  restoreSnapshot(snapshotOf({{{"text/plain", bytesOf("primary")}}}), {"--pasteboard-name", "primary"});
  EXPECT_EQ(wlPaste("text/plain", true).out, "primary");
  EXPECT_EQ(wlPaste("text/plain").out, "regular");
  // The refusal is the one line: the X11 note never comes before it.
  const std::string file = files_ / "snapshot.plist";
  writeSnapshot(file, snapshotOf({{{"text/plain", bytesOf("x")}}}));
  const ChildResult result = restore({"--pasteboard-name", "vesk_own", file});
  EXPECT_EQ(result.exitStatus, 64);
  EXPECT_EQ(result.err,
            "clipboard-snapshot-restore: a Wayland seat has two clipboards, CLIPBOARD and PRIMARY; there is no "
            "vesk_own\n");
}

}  // namespace
}  // namespace vesk::testing
