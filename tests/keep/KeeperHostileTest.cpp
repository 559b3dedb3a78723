// The keeper against clients that make its life hard, on X11 and a headless
// sway (and, where nothing but the protocol matters, the fake compositor's
// ext-data-control): an owner taking the clipboard hundreds of times a
// second, an owner whose capture never ends, a client copying the moment the
// keeper brings content back, and the keeper killed in the middle of a
// capture. The keeper is the real program; owners are xclip, wl-copy, the
// scripted owners and the tests' hostile clients (vesk_keeper_x11_client,
// vesk_keeper_wayland_client); every order that matters is made explicit by
// what the server reports, the clients print and the keeper's private
// capture directories show.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BackendRows.h"
#include "KeeperHarness.h"
#include "TestDesktop.h"

namespace vesk::testing {
namespace {

using std::chrono::steady_clock;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string hostileClientFor(Backend backend) {
  return backend == Backend::x11 ? VESK_KEEPER_X11_CLIENT_PATH : VESK_KEEPER_WAYLAND_CLIENT_PATH;
}

// Reads lines of `process` until one starts with `prefix`; that line, or
// nothing when its output ended or 30 s passed.
std::optional<std::string> awaitLine(BackgroundProcess& process, const std::string& prefix) {
  const auto end = steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now());
    const auto line = left.count() > 0 ? process.readLine(left) : std::nullopt;
    if (!line || line->starts_with(prefix)) return line;
  }
}

class KeeperHostileTestBase : public ::testing::Test {
 protected:
  explicit KeeperHostileTestBase(Backend backend) : desktop_(TestDesktop::start(backend)), keeper_(*desktop_) {}

  // `text` through the everyday copy tool, once the keeper has captured it.
  std::unique_ptr<BackgroundProcess> copyAndAwaitCapture(const std::string& text) {
    const int begun = keeper_.capturesBegun();
    auto copy = desktop_->startCopy(bytesOf(text));
    EXPECT_TRUE(keeper_.awaitCaptureEnded(begun + 1)) << "capturing \"" << text << "\"";
    return copy;
  }

  // Ends `copy` with SIGKILL and expects `text` to come back.
  void killAndExpectBack(BackgroundProcess& copy, const std::string& text) {
    const std::size_t seen = desktop_->changes().size();
    TestDesktop::kill(copy, SIGKILL);
    ASSERT_TRUE(awaitBroughtBack(*desktop_, seen)) << "after \"" << text << "\"'s owner was killed";
    const ChildResult pasted = desktop_->read("");
    EXPECT_EQ(pasted.exitStatus, 0) << pasted.err;
    EXPECT_EQ(pasted.out, text);
  }

  std::unique_ptr<BackgroundProcess> startHostile(const std::vector<std::string>& arguments) {
    return std::make_unique<BackgroundProcess>(hostileClientFor(desktop_->backend()), arguments,
                                               BackgroundOptions{{desktop_->displayVariable()}});
  }

  std::unique_ptr<TestDesktop> desktop_;
  KeeperHarness keeper_;
  TemporaryDirectory files_;
};

// -- An owner that takes the clipboard hundreds of times a second ----------

class KeeperChurnTest : public KeeperHostileTestBase, public ::testing::WithParamInterface<Backend> {
 protected:
  KeeperChurnTest() : KeeperHostileTestBase(GetParam()) {}
};

TEST_P(KeeperChurnTest, KeeperLivesCatchesUpAndStaysBounded) {
  constexpr int kSeconds = 30;
  constexpr int kRate = 250;
  const std::string final = "the churner's last copy";
  keeper_.start();
  const std::size_t before = desktop_->changes().size();
  auto churner = startHostile({"churn", std::to_string(kSeconds), std::to_string(kRate), final});

  // Sampled while it churns; the changes and capture reports are taken in
  // meanwhile, so that neither backs up.
  ProcessUsage most;
  std::optional<std::string> finalLine;
  std::optional<std::string> readLine;
  const auto end = steady_clock::now() + std::chrono::seconds(kSeconds + 60);
  while (!readLine && steady_clock::now() < end) {
    const ProcessUsage now = usageOf(keeper_.pid());
    most.residentKilobytes = std::max(most.residentKilobytes, now.residentKilobytes);
    most.threads = std::max(most.threads, now.threads);
    most.descriptors = std::max(most.descriptors, now.descriptors);
    most.children = std::max(most.children, now.children);
    desktop_->changes();
    keeper_.capturesBegun();
    for (const std::string& line : churner->linesSoFar()) {
      if (line.starts_with("final read") || line.starts_with("final unread")) {
        readLine = line;
      } else if (line.starts_with("final ")) {
        finalLine = line;
      } else if (line.starts_with("failed")) {
        FAIL() << "the churner: " << line;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(finalLine && readLine) << "the churner did not finish within " << kSeconds + 60 << " s";
  RecordProperty("churner", *finalLine + ", " + *readLine);
  EXPECT_TRUE(keeper_.running()) << "the keeper did not live through the churn";
  ASSERT_TRUE(keeper_.running());
  // The churner goes once the keeper has read its last copy and no capture
  // is under way; if the capture that read it was not the last copy's own,
  // nothing may come back.
  const bool settled = eventually([&] { return keeper_.capturesBegun() == keeper_.capturesEnded(); });
  RecordProperty("capturesSettled", settled ? "yes" : "no");
  churner->stop();

  // What comes back is the last copy or nothing, never an earlier one. (No
  // change during the churn empties the clipboard: the first emptying is
  // the churner's exit.)
  const bool broughtBack = awaitBroughtBack(*desktop_, before);
  if (broughtBack) {
    const ChildResult pasted = desktop_->read("");
    EXPECT_EQ(pasted.out, final) << "an earlier copy came back";
  }
  RecordProperty("broughtBack", broughtBack ? "the last copy" : "nothing");

  // And it has caught up: the next copy is kept as any other.
  auto next = copyAndAwaitCapture("after the churn");
  killAndExpectBack(*next, "after the churn");

  const ProcessUsage after = usageOf(keeper_.pid());
  RecordProperty("keeperPeakResidentKiB", std::to_string(after.peakResidentKilobytes));
  RecordProperty("keeperCpuMilliseconds", std::to_string(after.cpuMilliseconds));
  RecordProperty("keeperMostThreads", std::to_string(most.threads));
  RecordProperty("keeperMostDescriptors", std::to_string(most.descriptors));
  RecordProperty("keeperMostChildren", std::to_string(most.children));
  std::printf("keeper: peak RSS %ld KiB, CPU %ld ms, at most %ld threads, %ld descriptors, %ld children\n",
              after.peakResidentKilobytes, after.cpuMilliseconds, most.threads, most.descriptors, most.children);
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer's own memory is not the program's.
  EXPECT_LT(after.peakResidentKilobytes, 200 * 1024);
#endif
  EXPECT_LT(most.descriptors, 256);
  EXPECT_LT(most.threads, 64);
  EXPECT_LE(most.children, 2);
  EXPECT_TRUE(keeper_.running());
}

// The ext fake compositor is left out: what it would add is the protocol's
// name, and it is not built to be flooded.
INSTANTIATE_TEST_SUITE_P(Backends, KeeperChurnTest, ::testing::Values(Backend::x11, Backend::waylandWlr),
                         BackendName());

// -- An owner whose capture never ends --------------------------------------

struct StallCase {
  std::string name;
  std::vector<Backend> backends;
  std::vector<std::string> script;  // the scripted owner's
  std::string stalledType;          // the request it leaves hanging
};

const std::vector<StallCase> kStalls{
    {"AnswersTheTypesButNoData", {kX11}, {"text/plain=silent"}, "text/plain"},
    // A chunk a second, each short of the helper's answer timeout.
    {"DripsAnIncrTransfer",
     {kX11},
     {"--chunk", "4096", "--chunk-delay-ms", "1000", "application/octet-stream=incr:1048576"},
     "application/octet-stream"},
    {"AcceptsTheSendAndNeverWrites", {kWlr, kExt}, {"text/plain=never"}, "text/plain"},
};

class KeeperStallTest : public KeeperHostileTestBase, public ::testing::WithParamInterface<OnBackend<StallCase>> {
 protected:
  KeeperStallTest() : KeeperHostileTestBase(GetParam().backend) {}
};

TEST_P(KeeperStallTest, CopyMadeWhileACaptureIsStuckComesBack) {
  const StallCase& tested = GetParam().row;
  keeper_.start();
  const int begun = keeper_.capturesBegun();
  DesktopOwner stalled = desktop_->startOwner(tested.script);
  std::string missing;
  ASSERT_TRUE(stalled.awaitRequests({tested.stalledType}, &missing)) << "the keeper did not ask for " << missing;
  ASSERT_TRUE(keeper_.awaitCapturesBegun(begun + 1));

  // The stuck capture is the first; the copy's is the next to begin.
  auto copy = desktop_->startCopy(bytesOf("copied beside a stuck capture"));
  ASSERT_TRUE(keeper_.awaitCaptureEnded(begun + 2));
  killAndExpectBack(*copy, "copied beside a stuck capture");
  EXPECT_TRUE(keeper_.running());
}

INSTANTIATE_TEST_SUITE_P(X11, KeeperStallTest, ::testing::ValuesIn(rowsOn(kX11, kStalls)), RowName());
INSTANTIATE_TEST_SUITE_P(WaylandWlr, KeeperStallTest, ::testing::ValuesIn(rowsOn(kWlr, kStalls)), RowName());
INSTANTIATE_TEST_SUITE_P(WaylandExt, KeeperStallTest, ::testing::ValuesIn(rowsOn(kExt, kStalls)), RowName());

// -- A copy the moment the keeper brings content back -----------------------

enum class Moment {
  // The client takes the clipboard as soon as the keeper's taking is seen.
  keeperTook,
  // ... as soon as the owner's going is seen, racing the keeper's taking.
  ownerWent,
  // xclip is started, and the owner killed before it has taken the
  // clipboard.
  copyStarted,
};

struct RaceCase {
  std::string name;
  std::vector<Backend> backends;
  Moment moment;
};

// On Wayland only the first: a selection carries no time, so a keeper that
// set the clipboard before it heard of a copy made a moment earlier wins at
// the compositor, and nothing it can do then gives the copy back.
const std::vector<RaceCase> kRaces{
    {"CopiedAsTheKeeperTakesTheClipboard", {kX11, kWlr}, Moment::keeperTook},
    {"CopiedAsTheOwnerGoes", {kX11}, Moment::ownerWent},
    {"CopyStartedJustBeforeTheOwnerIsKilled", {kX11}, Moment::copyStarted},
};

class KeeperBringBackRaceTest : public KeeperHostileTestBase,
                                public ::testing::WithParamInterface<OnBackend<RaceCase>> {
 protected:
  KeeperBringBackRaceTest() : KeeperHostileTestBase(GetParam().backend) {}
};

TEST_P(KeeperBringBackRaceTest, TheCopyWinsAndComesBackAfterItsOwnerGoes) {
  constexpr int kRounds = 16;
  const Moment moment = GetParam().row.moment;
  keeper_.start();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string kept = "kept " + std::to_string(round);
    const std::string copied = "copied " + std::to_string(round);
    auto owner = copyAndAwaitCapture(kept);
    const int begun = keeper_.capturesBegun();

    std::unique_ptr<BackgroundProcess> copy;
    if (moment == Moment::copyStarted) {
      const std::string file = files_ / ("copied " + std::to_string(round));
      writeFile(file, copied);
      copy = std::make_unique<BackgroundProcess>(
          VESK_XCLIP_PATH, std::vector<std::string>{"-i", "-quiet", "-selection", "clipboard", file},
          BackgroundOptions{{desktop_->displayVariable()}});
      TestDesktop::kill(*owner, SIGKILL);
    } else {
      std::vector<std::string> arguments{"snatch", copied};
      if (desktop_->isX11()) arguments.push_back(moment == Moment::ownerWent ? "emptied" : "taken");
      copy = startHostile(arguments);
      ASSERT_TRUE(awaitLine(*copy, "watching")) << "the copying client did not start";
      TestDesktop::kill(*owner, SIGKILL);
      ASSERT_TRUE(awaitLine(*copy, "took")) << "the copying client did not take the clipboard";
    }
    // Whichever came first, the keeper's taking or the copy's, the copy is
    // the next (and only) thing the keeper captures.
    ASSERT_TRUE(keeper_.awaitCaptureEnded(begun + 1))
        << "the copy was not captured; the clipboard's changes: " << ::testing::PrintToString(desktop_->changes())
        << "; the copying client said: " << ::testing::PrintToString(copy->linesSoFar());
    const ChildResult pasted = desktop_->read("");
    EXPECT_EQ(pasted.out, copied) << "the copy did not win";
    for (const std::string& line : copy->linesSoFar()) EXPECT_NE(line, "lost") << "the keeper took the copy's place";
    killAndExpectBack(*copy, copied);
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(keeper_.running());
}

INSTANTIATE_TEST_SUITE_P(X11, KeeperBringBackRaceTest, ::testing::ValuesIn(rowsOn(kX11, kRaces)), RowName());
INSTANTIATE_TEST_SUITE_P(WaylandWlr, KeeperBringBackRaceTest, ::testing::ValuesIn(rowsOn(kWlr, kRaces)), RowName());

// -- The keeper killed in the middle of a capture --------------------------

struct KilledCase {
  std::string name;
  std::vector<Backend> backends;
  std::vector<std::string> script;
  std::string stalledType;
};

// Stalls that outlast the wait below: the helper on its own would go on
// for a minute, its longest run.
const std::vector<KilledCase> kKilled{
    {"DuringADrippingIncrTransfer",
     {kX11},
     {"--chunk", "4096", "--chunk-delay-ms", "1000", "application/octet-stream=incr:1048576"},
     "application/octet-stream"},
    {"WhileTheOwnerNeverWrites", {kWlr}, {"text/plain=never"}, "text/plain"},
};

class KeeperKilledTest : public KeeperHostileTestBase, public ::testing::WithParamInterface<OnBackend<KilledCase>> {
 protected:
  KeeperKilledTest() : KeeperHostileTestBase(GetParam().backend) {}
};

TEST_P(KeeperKilledTest, LeavesNoHelperRunning) {
  keeper_.start();
  const int begun = keeper_.capturesBegun();
  DesktopOwner stalled = desktop_->startOwner(GetParam().row.script);
  ASSERT_TRUE(stalled.awaitRequests({GetParam().row.stalledType}));
  ASSERT_TRUE(keeper_.awaitCapturesBegun(begun + 1));
  const std::vector<pid_t> helpers = childrenOf(keeper_.pid());
  ASSERT_FALSE(helpers.empty()) << "the keeper runs no helper while its capture is stuck";
  std::vector<platform::FileDescriptor> ends;
  for (const pid_t helper : helpers) ends.push_back(endOf(helper));

  keeper_.signal(SIGKILL);
  for (std::size_t i = 0; i < helpers.size(); ++i) {
    EXPECT_TRUE(ended(ends[i], std::chrono::seconds(30)))
        << "the keeper's child " << helpers[i] << " still ran 30 s after the keeper was killed";
  }
}

INSTANTIATE_TEST_SUITE_P(X11, KeeperKilledTest, ::testing::ValuesIn(rowsOn(kX11, kKilled)), RowName());
INSTANTIATE_TEST_SUITE_P(WaylandWlr, KeeperKilledTest, ::testing::ValuesIn(rowsOn(kWlr, kKilled)), RowName());

}  // namespace
}  // namespace vesk::testing
