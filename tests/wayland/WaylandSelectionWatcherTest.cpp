// The keeper's view of the Wayland selections, in this process against a real
// headless sway (wl-copy as the owners) and the fake compositor (for
// ext-data-control and a compositor without the primary selection), and the
// one keeper's claim on a compositor.

#include "wayland/WaylandConnection.h"
#include "wayland/WaylandSelectionSource.h"
#include "wayland/WaylandSelectionWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ClipboardOwner.h"
#include "Deadline.h"
#include "FakeCompositorServer.h"
#include "ScopedVariable.h"
#include "TemporaryDirectory.h"
#include "WaylandHelperFixture.h"

namespace vesk::testing {
namespace {

using platform::ClipboardChange;
using platform::ClipboardWatcher;
using Kind = ClipboardChange::Kind;

// Waits on the watcher's descriptor, as the keeper does, until `count`
// changes have come; the bound is a safety net against a hung test.
std::vector<Kind> awaitChanges(ClipboardWatcher& watcher, std::size_t count) {
  std::vector<Kind> kinds;
  const platform::Deadline end = platform::Clock::now() + std::chrono::seconds(30);
  for (;;) {
    // Drains before it polls, so changes that came earlier are counted and a count already met
    // returns without sleeping. The whole batch is kept: one surplus change in it makes the result
    // longer than the caller expects, and its comparison fails.
    for (const ClipboardChange& change : watcher.takeChanges()) kinds.push_back(change.kind);
    if (kinds.size() >= count) return kinds;
    pollfd waiting{watcher.descriptor(), POLLIN, 0};
    // The end is fixed before the loop, so wakes that bring too few changes do not extend the 30
    // s. On a timeout the short list is returned and the caller's comparison reports it; an
    // interrupted poll gives -1 and simply goes round again.
    if (::poll(&waiting, 1, platform::pollTimeout(end)) == 0) return kinds;
  }
}

// The watcher factory takes a selection name and no socket, so the compositor is chosen through
// the environment. sway_ belongs to the base class and is therefore running before display_ reads
// its socket. WAYLAND_SOCKET is unset because libwayland prefers it to WAYLAND_DISPLAY.
class WaylandSelectionWatcherTest : public WaylandHelperTest {
 protected:
  ScopedVariable display_{"WAYLAND_DISPLAY", sway_.socket().c_str()};
  ScopedVariable socket_{"WAYLAND_SOCKET", nullptr};
};

TEST_F(WaylandSelectionWatcherTest, NewOwnerIsTakenAndItsExitIsOwnerGoneButTheStartingOwnerIsNoChange) {
  // Returns only once the compositor has announced the selection, so this owner is in place before
  // the watcher exists. It must show in owned() and not as a change.
  const auto before = startWlCopy(bytesOf("before"));
  const auto watcher = platform::makeWaylandClipboardWatcher("CLIPBOARD");
  EXPECT_TRUE(watcher->owned());
  EXPECT_TRUE(watcher->takeChanges().empty());

  const auto after = startWlCopy(bytesOf("after"));
  EXPECT_EQ(awaitChanges(*watcher, 1), std::vector<Kind>{Kind::taken});
  EXPECT_TRUE(watcher->owned());

  // The replaced owner's exit changes nothing; the owner's empties the selection.
  before->stop();
  after->stop();
  EXPECT_EQ(awaitChanges(*watcher, 1), std::vector<Kind>{Kind::ownerGone});
  EXPECT_FALSE(watcher->owned());
  // Being the clipboard manager is an X11 convention, held through a selection of its own; a
  // Wayland watcher answers that there is no such role.
  EXPECT_EQ(watcher->becomeClipboardManager(), platform::ManagerRole::notOffered);
}

TEST_F(WaylandSelectionWatcherTest, EachSelectionIsWatchedApart) {
  const auto clipboard = platform::makeWaylandClipboardWatcher("CLIPBOARD");
  const auto primary = platform::makeWaylandClipboardWatcher("PRIMARY");
  EXPECT_FALSE(clipboard->owned());
  EXPECT_FALSE(primary->owned());

  // Interleaved, so that a change seen by the wrong watcher breaks its order.
  const auto primaryOwner = startWlCopy(bytesOf("primary"), {"--primary"});
  // The compositor sees primary taken, clipboard taken, clipboard gone, primary gone. A watcher
  // that mixed the two would report taken, taken, ownerGone, ownerGone instead of taken,
  // ownerGone.
  const auto clipboardOwner = startWlCopy(bytesOf("clipboard"));
  clipboardOwner->stop();
  primaryOwner->stop();

  EXPECT_EQ(awaitChanges(*clipboard, 2), (std::vector<Kind>{Kind::taken, Kind::ownerGone}));
  EXPECT_EQ(awaitChanges(*primary, 2), (std::vector<Kind>{Kind::taken, Kind::ownerGone}));
}

TEST_F(WaylandSelectionWatcherTest, TakingNamesItsHolderAsOurSourceNamesItself) {
  const auto watcher = platform::makeWaylandClipboardWatcher("CLIPBOARD");
  // The owner gets a connection of its own, so the watcher learns of its selection from the
  // compositor, as it does of any other client's.
  const std::shared_ptr<platform::wayland::WaylandConnection> connection =
      platform::wayland::WaylandConnection::open(platform::Clock::now() + std::chrono::seconds(30));
  ASSERT_NE(connection, nullptr);
  const auto owner = platform::makeWaylandClipboardOwner(connection, "CLIPBOARD");
  const Bytes text = bytesOf("ours");
  // A repeated type too, which a compositor may announce once or twice: the
  // names agree either way.
  owner->acquire({{"text/plain", text}, {"text/html", text}, {"text/plain", text}});
  const auto other = startWlCopy(bytesOf("theirs"));

  // Collects whole changes, since awaitChanges keeps the kinds alone and this test compares
  // holders.
  std::vector<ClipboardChange> changes;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (changes.size() < 2 && std::chrono::steady_clock::now() < end) {
    for (ClipboardChange& change : watcher->takeChanges()) changes.push_back(std::move(change));
    pollfd waiting{watcher->descriptor(), POLLIN, 0};
    if (changes.size() < 2) ::poll(&waiting, 1, 1000);
  }
  // Fatal, because the checks below index both entries.
  ASSERT_EQ(changes.size(), 2u) << "the two takings were not both reported within 30 s";
  EXPECT_EQ(changes[0].holder, owner->holder());
  // A holder that was the same for every owner would pass the check above; wl-copy's has to
  // differ.
  EXPECT_NE(changes[1].holder, owner->holder());
}

TEST_F(WaylandSelectionWatcherTest, LostCompositorIsUnavailable) {
  const auto watcher = platform::makeWaylandClipboardWatcher("CLIPBOARD");
  sway_.stop();
  pollfd waiting{watcher->descriptor(), POLLIN, 0};
  // A keeper sleeps in poll, so the loss itself has to wake it; poll reports a hang-up even though
  // only POLLIN was asked for. The exception then comes from takeChanges, not from the wait.
  ASSERT_EQ(::poll(&waiting, 1, 30000), 1);
  EXPECT_THROW(watcher->takeChanges(), platform::ClipboardUnavailable);
}

TEST(WaylandSelectionWatcherNameTest, OnlyTheTwoSelectionsHaveNames) {
  // No compositor is started here: the refusal of the name must not depend on having one.
  EXPECT_THROW(platform::makeWaylandClipboardWatcher("SECONDARY"), platform::ClipboardNameRefused);
}

TEST(WaylandSelectionWatcherCompositorTest, ExtDataControlOwnerIsTakenAndItsExitIsOwnerGone) {
  const FakeCompositorServer fake(Announced::ext, {"--seat"});
  ScopedVariable display("WAYLAND_DISPLAY", fake.socket().c_str());
  const auto watcher = platform::makeWaylandClipboardWatcher("CLIPBOARD");
  WaylandOwner owner = startScriptedOwner(fake.environment(), {"text/plain=text:kept"});
  EXPECT_EQ(awaitChanges(*watcher, 1), std::vector<Kind>{Kind::taken});
  owner.process->stop();
  EXPECT_EQ(awaitChanges(*watcher, 1), std::vector<Kind>{Kind::ownerGone});
}

TEST(WaylandSelectionWatcherCompositorTest, PrimaryNeedsTheProtocolsPrimarySelection) {
  // wlr-data-control carries the primary selection from version 2 on.
  const TemporaryDirectory directory;
  const std::string socket = directory / "wayland-fake";
  // Started directly rather than through FakeCompositorServer, to choose version 1 of the manager.
  // The "ready" line has to be read before anything connects, or the socket may not be there yet.
  BackgroundProcess fake(VESK_FAKE_COMPOSITOR_PATH, {socket, "--seat", "--data-control", "1"});
  ASSERT_EQ(fake.readLine(), "ready");
  ScopedVariable display("WAYLAND_DISPLAY", socket.c_str());
  // Shows that this compositor is otherwise usable, so that the refusal of PRIMARY below can only
  // come from the protocol version.
  EXPECT_NE(platform::makeWaylandClipboardWatcher("CLIPBOARD"), nullptr);
  EXPECT_THROW(platform::makeWaylandClipboardWatcher("PRIMARY"), platform::ClipboardUnavailable);
}

// The claim, in a runtime directory of the test's own.
class WaylandKeeperClaimTest : public ::testing::Test {
 protected:
  // Declared before the variable that points to it, so the directory outlives that setting. No
  // compositor runs in these tests: a claim needs only the names in the environment, and wayland-7
  // need not exist.
  TemporaryDirectory runtime_;
  ScopedVariable runtimeVariable_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  ScopedVariable display_{"WAYLAND_DISPLAY", "wayland-7"};
  ScopedVariable socket_{"WAYLAND_SOCKET", nullptr};
};

TEST_F(WaylandKeeperClaimTest, SecondClaimIsRefusedUntilTheFirstEnds) {
  auto first = platform::claimWaylandKeeper();
  const std::string lock = runtime_ / "vesk-clipboard-keep-wayland-7.lock";
  struct stat status {};
  ASSERT_EQ(::stat(lock.c_str(), &status), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so exactly read
  // and write for the owner passes.
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  // Caught by hand because the message and temporary() are checked as well. Both claims are made
  // in one process, where a lock held per process, such as fcntl's F_SETLK, would not by itself
  // refuse the second.
  try {
    platform::claimWaylandKeeper();
    ADD_FAILURE() << "a second claim was granted";
  } catch (const platform::KeeperAlreadyRunning& refused) {
    EXPECT_STREQ(refused.what(), "another clipboard-snapshot-keep keeps this compositor's clipboards");
    EXPECT_FALSE(refused.temporary());
  }

  // The same socket spelt as a path is the same compositor.
  {
    const std::string path = runtime_ / "wayland-7";
    ScopedVariable spelt("WAYLAND_DISPLAY", path.c_str());
    EXPECT_THROW(platform::claimWaylandKeeper(), platform::KeeperAlreadyRunning);
  }
  // Another compositor has a keeper of its own.
  {
    ScopedVariable other("WAYLAND_DISPLAY", "wayland-8");
    EXPECT_NE(platform::claimWaylandKeeper(), nullptr);
  }

  // Dropping the handle ends the claim; the same name must then be free again within this process.
  first.reset();
  EXPECT_NE(platform::claimWaylandKeeper(), nullptr);
}

TEST_F(WaylandKeeperClaimTest, LockIsNotInheritedByChildren) {
  const auto claim = platform::claimWaylandKeeper();
  const std::string lock = runtime_ / "vesk-clipboard-keep-wayland-7.lock";
  int found = 0;
  // Each entry is named after an open descriptor and links to what it has open. The claim stays
  // alive through the walk, so its lock is among them.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // A descriptor whose link cannot be read gives an empty path, which is not the lock, so it is
    // skipped instead of ending the walk.
    if (std::filesystem::read_symlink(entry.path(), error) != lock) continue;
    ++found;
    const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
  }
  // Without this count the test would pass when no descriptor matched and no flag was ever looked
  // at.
  EXPECT_EQ(found, 1);
}

TEST_F(WaylandKeeperClaimTest, LinkInPlaceOfTheLockIsNotFollowed) {
  const std::string target = runtime_ / "elsewhere";
  // The link dangles on purpose: a claim that followed it while creating its lock would create the
  // target, which the last check would find.
  ASSERT_EQ(::symlink(target.c_str(), (runtime_ / "vesk-clipboard-keep-wayland-7.lock").c_str()), 0);
  EXPECT_THROW(platform::claimWaylandKeeper(), platform::ClipboardUnavailable);
  EXPECT_FALSE(std::filesystem::exists(target));
}

struct UnclaimableCase {
  const char* name;
  const char* runtime;  // XDG_RUNTIME_DIR, null: unset
  const char* display;  // WAYLAND_DISPLAY, null: unset
  const char* socket;   // WAYLAND_SOCKET, null: unset
};

// GoogleTest finds this by the argument's type and prints the name in failures instead of the
// struct's raw bytes.
void PrintTo(const UnclaimableCase& tested, std::ostream* out) { *out << tested.name; }

class WaylandUnclaimableTest : public ::testing::TestWithParam<UnclaimableCase> {};

TEST_P(WaylandUnclaimableTest, ClaimIsUnavailable) {
  ScopedVariable runtime("XDG_RUNTIME_DIR", GetParam().runtime);
  ScopedVariable display("WAYLAND_DISPLAY", GetParam().display);
  ScopedVariable socket("WAYLAND_SOCKET", GetParam().socket);
  EXPECT_THROW(platform::claimWaylandKeeper(), platform::ClipboardUnavailable);
}

// Each case spoils one thing. The last two have a usable runtime directory and lack a display
// name: WAYLAND_SOCKET holds just a descriptor number, which names no compositor to derive a lock
// from.
INSTANTIATE_TEST_SUITE_P(Environments, WaylandUnclaimableTest,
                         ::testing::Values(UnclaimableCase{"NoRuntimeDirectory", nullptr, "wayland-0", nullptr},
                                           UnclaimableCase{"RelativeRuntimeDirectory", "run", "wayland-0", nullptr},
                                           UnclaimableCase{"HandedOverSocketAlone", "/tmp", nullptr, "3"},
                                           UnclaimableCase{"NoCompositorNamed", "/tmp", nullptr, nullptr}),
                         [](const auto& tested) { return std::string(tested.param.name); });

struct LockNameCase {
  const char* display;
  const char* runtime;
  const char* name;
};

void PrintTo(const LockNameCase& tested, std::ostream* out) { *out << tested.display; }

class WaylandKeeperLockNameTest : public ::testing::TestWithParam<LockNameCase> {};

TEST_P(WaylandKeeperLockNameTest, NameIsTheSocketsOrItsEscapedPath) {
  // Works on the two strings alone; none of the paths in the table has to exist.
  EXPECT_EQ(platform::wayland::keeperLockName(GetParam().display, GetParam().runtime), GetParam().name);
}

// A socket directly in the runtime directory is reduced to its name, with or without a trailing
// slash on the directory. Other paths are made absolute and escaped: sub/wayland-1 under /run
// becomes %2Frun%2Fsub%2Fwayland-1. The percent sign is escaped too, so /tmp/a%2Fb ends in a%252Fb
// and cannot collide with /tmp/a/b, which ends in a%2Fb.
INSTANTIATE_TEST_SUITE_P(
    Displays, WaylandKeeperLockNameTest,
    ::testing::Values(LockNameCase{"wayland-1", "/run/user/1000", "vesk-clipboard-keep-wayland-1.lock"},
                      LockNameCase{"/run/user/1000/wayland-1", "/run/user/1000/", "vesk-clipboard-keep-wayland-1.lock"},
                      LockNameCase{"/tmp/a/wayland-1", "/run/user/1000",
                                   "vesk-clipboard-keep-%2Ftmp%2Fa%2Fwayland-1.lock"},
                      LockNameCase{"/tmp/a%2Fb", "/run", "vesk-clipboard-keep-%2Ftmp%2Fa%252Fb.lock"},
                      LockNameCase{"sub/wayland-1", "/run", "vesk-clipboard-keep-%2Frun%2Fsub%2Fwayland-1.lock"}));

TEST(WaylandKeeperLockNameTest, PathTooLongForAFileNameIsHashed) {
  // Escaped, this path takes 269 characters, and 294 with the prefix and suffix, over the 255
  // bytes Linux allows in a file name. The digest is spelt out because keepers that hashed
  // differently would take different locks for one compositor.
  EXPECT_EQ(platform::wayland::keeperLockName("/tmp/" + std::string(260, 'a'), "/run"),
            "vesk-clipboard-keep-path-e0ee198d39749a38.lock");
}

}  // namespace
}  // namespace vesk::testing
