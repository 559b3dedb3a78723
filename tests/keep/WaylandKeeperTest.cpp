// clipboard-snapshot-keep on a headless sway: what an owner offered comes back
// once it exits, every type as it was, but not what it marked secret, nor
// after a client cleared the clipboard on purpose; and one keeper per
// compositor. The keeper's captures are followed through its private
// directories: each one's removal ends a capture.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Pattern.h"
#include "posix/FileDescriptor.h"
#include "TemporaryDirectory.h"
#include "WaylandHelperFixture.h"

namespace vesk::testing {
namespace {

using std::chrono::steady_clock;

// Each test gets its own runtime directory and TMPDIR, so the keeper's lock and capture
// directories belong to that test alone. SetUp watches the capture directory before a keeper can
// run, startKeeper launches one and finds its process, and awaitCaptures counts the directories
// removed since. Most tests then read the client's announcement count after the capture and before
// the owner ends, and reason from that number: one more for the emptied clipboard, another if the
// keeper offers the content again. The keeper must be started before the owner whose content it
// should capture.
class WaylandKeeperTest : public WaylandHelperTest {
 protected:
  void SetUp() override {
    // Non-blocking, so that awaitCaptures can read until the queue is empty and then wait in
    // poll() under its own deadline.
    captureEnds_ = platform::FileDescriptor(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(captureEnds_);
    // inotify is not recursive: files deleted inside a capture's directory raise nothing here,
    // only the removal of entries directly below captures_.
    ASSERT_GE(::inotify_add_watch(captureEnds_.get(), captures_.path().c_str(), IN_DELETE), 0);
  }

  void TearDown() override {
    // Empty when no keeper was started or its process was not found; then there is nothing to end.
    if (keeper_) {
      ::kill(keeperId_, SIGTERM);
      // The detached keeper is not the process runChild waited for, so its end is seen through a
      // pidfd, which turns readable when the process exits.
      pollfd ended{keeper_.get(), POLLIN, 0};
      EXPECT_EQ(::poll(&ended, 1, 30000), 1) << "the keeper did not end on SIGTERM";
    }
  }

  std::vector<std::string> environment() const {
    // These two directories are where startKeeper looks for the lock and where the inotify watch
    // sits; a keeper started with others would go unnoticed by both.
    return {sway_.environment(), "XDG_RUNTIME_DIR=" + runtime_.path(), "TMPDIR=" + captures_.path(),
            "PATH=/usr/bin:/bin"};
  }

  ChildResult runKeeper(const std::vector<std::string>& arguments = {}) {
    ChildOptions options;
    options.environment = environment();
    return runChild(VESK_KEEP_PATH, arguments, options);
  }

  // Starts the keeper detached: it returns once it holds the claim and
  // watches. Its process is the one holding the lock.
  void startKeeper() {
    const ChildResult started = runKeeper();
    ASSERT_EQ(started.exitStatus, 0) << started.err;
    ASSERT_EQ(started.out + started.err, "");
    const std::string lock = runtime_ / ("vesk-clipboard-keep-" + lockNameOf(sway_.socket()) + ".lock");
    // The launched process has exited by now and its id is of no use, so every process's open
    // descriptors are searched for a link to the lock file.
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
      const std::string name = process.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code error;
      // A process may vanish during the scan or belong to someone else. With the error code, a
      // directory that cannot be opened yields an empty range instead of an exception.
      for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error)) {
        // A link that cannot be read gives an empty path, which never equals the lock's.
        if (std::filesystem::read_symlink(fd.path(), error) == lock) keeperId_ = std::stoi(name);
      }
    }
    ASSERT_GT(keeperId_, 0) << "no process holds " << lock;
    keeper_ = platform::FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, keeperId_, 0)));
    ASSERT_TRUE(keeper_);
  }

  // Has to match the keeper's own naming, or startKeeper finds no holder. Escaping '%' as well
  // keeps different sockets from sharing a name: "/tmp/a%b" becomes "%2Ftmp%2Fa%25b".
  static std::string lockNameOf(const std::string& socket) {
    std::string name;
    for (const char c : socket)
      name += c == '/' ? std::string("%2F") : c == '%' ? std::string("%25") : std::string(1, c);
    return name;
  }

  // Waits until `count` captures have ended since the test began.
  void awaitCaptures(int count) {
    // One deadline for the whole call: events that do not count cannot extend it.
    const auto end = steady_clock::now() + std::chrono::seconds(60);
    // The count is cumulative, so awaitCaptures(2) after awaitCaptures(1) waits for one more.
    while (capturesEnded_ < count) {
      alignas(inotify_event) char buffer[4096];
      const ssize_t got = ::read(captureEnds_.get(), buffer, sizeof buffer);
      if (got > 0) {
        // One read can return several events of different lengths: each header is followed by
        // `len` bytes of name, which the step at the end skips.
        for (ssize_t at = 0; at < got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          // Plain files removed from the directory are passed over; a capture's end is a
          // directory's removal.
          if ((event->mask & IN_ISDIR) != 0) ++capturesEnded_;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now()).count();
      pollfd ready{captureEnds_.get(), POLLIN, 0};
      ASSERT_GT(left, 0);
      ASSERT_EQ(::poll(&ready, 1, static_cast<int>(left)), 1) << "the keeper's capture did not end";
    }
  }

  // Starts the scripted owner and waits until this test's client has seen
  // its selection too.
  WaylandOwner startAnnouncedOwner(const std::vector<std::string>& arguments) {
    // Read before the owner starts, since its announcement could otherwise arrive before the wait
    // begins and be taken for an old one.
    const std::int64_t seen = client_.announcements(false);
    WaylandOwner owner = startOwner(arguments);
    // Throws because ASSERT_* needs a function returning void.
    if (!client_.awaitAnnouncement(false, seen)) throw std::runtime_error("the owner's selection was not announced");
    return owner;
  }

  // Waits for the selection's next announcement after `seen`.
  void awaitAnnouncement(std::int64_t seen) { ASSERT_TRUE(client_.awaitAnnouncement(false, seen)); }

  ChildResult wlPaste(const std::vector<std::string>& arguments) {
    ChildOptions options;
    options.environment = {sway_.environment(), "PATH=/usr/bin:/bin"};
    return runChild(VESK_WL_PASTE_PATH, arguments, options);
  }

  TemporaryDirectory runtime_;
  TemporaryDirectory captures_;
  platform::FileDescriptor captureEnds_;
  int capturesEnded_ = 0;
  pid_t keeperId_ = 0;
  platform::FileDescriptor keeper_;
};

TEST_F(WaylandKeeperTest, WlCopysContentComesBackOnceItIsKilled) {
  startKeeper();
  auto wlCopy = startWlCopy(bytesOf("kept by the keeper"));
  awaitCaptures(1);
  // Taken between the capture and the owner's end. With owned at 1, the emptied clipboard is
  // announcement 2 and the keeper's offer 3.
  const std::int64_t owned = client_.announcements(false);
  wlCopy->stop();
  awaitAnnouncement(owned);  // emptied
  const auto emptied = steady_clock::now();
  awaitAnnouncement(owned + 1);  // the keeper's
  const auto keptAgain = steady_clock::now();
  // The gap is only printed; no limit is asserted.
  std::printf("empty gap: %.1f ms\n", std::chrono::duration<double, std::milli>(keptAgain - emptied).count());

  const ChildResult pasted = wlPaste({"--no-newline"});
  EXPECT_EQ(pasted.exitStatus, 0) << pasted.err;
  EXPECT_EQ(pasted.out, "kept by the keeper");
}

TEST_F(WaylandKeeperTest, EveryTypeComesBackUnchangedInItsOrder) {
  // More than a Linux pipe holds by default (64 KiB), so this type cannot pass in a single write.
  const Bytes large = patternBytes(0, 300000);
  const std::vector<std::string> types{"text/plain", "image/png", "application/x-vesk-large"};
  startKeeper();
  WaylandOwner owner = startAnnouncedOwner(
      {"text/plain=text:several", "image/png=hex:89504e470d0a1a0a00ff", "application/x-vesk-large=pattern:300000"});
  awaitCaptures(1);
  const std::int64_t owned = client_.announcements(false);
  owner.process->stop();
  // Skips the announcement of the emptied clipboard and waits for the one after it.
  awaitAnnouncement(owned + 1);

  EXPECT_EQ(typesListedByWlPaste(), types);
  // The length is given because the bytes contain a zero, at which a plain literal would end:
  // eight signature bytes, 00 and ff make 10.
  const std::vector<std::string> expected{"several", std::string("\x89PNG\r\n\x1a\n\x00\xff", 10),
                                          std::string(large.begin(), large.end())};
  for (std::size_t i = 0; i < types.size(); ++i) {
    const ChildResult pasted = wlPaste({"--no-newline", "--type", types[i]});
    EXPECT_EQ(pasted.exitStatus, 0) << types[i] << ": " << pasted.err;
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 300000 bytes.
    EXPECT_TRUE(pasted.out == expected[i]) << types[i] << ": " << pasted.out.size() << " bytes";
  }
}

TEST_F(WaylandKeeperTest, SecretIsNotBroughtBack) {
  startKeeper();
  WaylandOwner owner = startAnnouncedOwner({"text/plain=text:hunter2", "x-kde-passwordManagerHint=text:secret"});
  awaitCaptures(1);
  const std::int64_t owned = client_.announcements(false);
  owner.process->stop();
  awaitAnnouncement(owned);  // emptied

  // The next owner's capture follows the keeper's handling of the exit: had
  // it brought the secret back, that would have been announced in between.
  auto next = startWlCopy(bytesOf("next"));
  awaitCaptures(2);
  // One for the emptied clipboard and one for "next"; the secret's return would have made it
  // three.
  EXPECT_EQ(client_.announcements(false), owned + 2);
  EXPECT_EQ(wlPaste({"--no-newline"}).out, "next");
}

TEST_F(WaylandKeeperTest, ClearWhileTheKeeperServesIsRespected) {
  startKeeper();
  auto wlCopy = startWlCopy(bytesOf("cleared later"));
  awaitCaptures(1);
  const std::int64_t owned = client_.announcements(false);
  wlCopy->stop();
  awaitAnnouncement(owned + 1);  // served by the keeper
  ASSERT_EQ(wlPaste({"--no-newline"}).out, "cleared later");

  ChildOptions options;
  options.environment = {sway_.environment(), "PATH=/usr/bin:/bin"};
  ASSERT_EQ(runChild(VESK_WL_COPY_PATH, {"--clear"}, options).exitStatus, 0);
  awaitAnnouncement(owned + 2);  // emptied

  auto next = startWlCopy(bytesOf("next"));
  awaitCaptures(2);
  // Four steps: the owner's exit, the keeper's offer, the clear and "next". Bringing the content
  // back after the clear would add a fifth.
  EXPECT_EQ(client_.announcements(false), owned + 4);
  EXPECT_EQ(wlPaste({"--no-newline"}).out, "next");
}

TEST_F(WaylandKeeperTest, SecondKeeperIsRefused) {
  startKeeper();
  // Runs with the same runtime directory and compositor as the first, so both want the same lock.
  // In the foreground, the exit status and message are those of the keeper itself.
  const ChildResult second = runKeeper({"--foreground"});
  EXPECT_EQ(second.exitStatus, 69);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err,
            "clipboard-snapshot-keep: another clipboard-snapshot-keep keeps this compositor's clipboards\n");
}

}  // namespace
}  // namespace vesk::testing
