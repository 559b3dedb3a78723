// clipboard-snapshot-keep end to end on every backend (a private Xvfb, a
// headless sway, the fake compositor announcing ext-data-control alone): what
// an owner offered comes back once it exits, every type as it was and in its
// order, but not what it marked secret, nor after a client cleared it while
// the keeper served it; and one keeper per display or compositor. (A clear by
// the owner itself is told from its exit on X11 alone: X11KeeperTest.cpp.) The
// keeper's captures are followed through its private directories (each one's
// removal ends a capture) and the owners' logs of requests; what comes back,
// through the server's own report of every change of the clipboard's holder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Eventually.h"
#include "KeeperLock.h"
#include "Pattern.h"
#include "posix/FileDescriptor.h"
#include "SensitiveContent.h"
#include "TestDesktop.h"
#include "X11TestClient.h"

namespace vesk::testing {
namespace {

using std::chrono::steady_clock;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class KeeperTestBase : public ::testing::Test {
 protected:
  explicit KeeperTestBase(Backend backend) : desktop_(TestDesktop::start(backend)) {}

  void SetUp() override {
    captureEnds_ = platform::FileDescriptor(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(captureEnds_);
    ASSERT_GE(::inotify_add_watch(captureEnds_.get(), captures_.path().c_str(), IN_DELETE), 0);
  }

  void TearDown() override {
    if (keeper_) {
      ::kill(keeperId_, SIGTERM);
      pollfd ended{keeper_.get(), POLLIN, 0};
      EXPECT_EQ(::poll(&ended, 1, 30000), 1) << "the keeper did not end on SIGTERM";
    }
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> environment = desktop_->environment();
    environment.push_back("TMPDIR=" + captures_.path());
    return environment;
  }

  ChildResult runKeeper(const std::vector<std::string>& arguments = {}) {
    ChildOptions options;
    options.environment = environment();
    return runChild(VESK_KEEP_PATH, arguments, options);
  }

  // Starts the keeper once it watches. On X11 in the foreground: it takes the
  // clipboard manager's role after its watchers are made. On Wayland
  // detached: it returns once it holds the claim and watches, and its
  // process is the one holding the lock.
  void startKeeper() {
    if (desktop_->isX11()) {
      std::vector<std::string> arguments{"--foreground"};
      foreground_ = std::make_unique<BackgroundProcess>(VESK_KEEP_PATH, arguments, BackgroundOptions{environment()});
      X11TestClient client(desktop_->displayVariable().substr(std::string("DISPLAY=").size()));
      ASSERT_TRUE(eventually([&] { return client.selectionOwner("CLIPBOARD_MANAGER") != XCB_NONE; }))
          << "the keeper did not become the clipboard manager";
      return;
    }
    const ChildResult started = runKeeper();
    ASSERT_EQ(started.exitStatus, 0) << started.err;
    ASSERT_EQ(started.out + started.err, "");
    const std::string socket = desktop_->displayVariable().substr(std::string("WAYLAND_DISPLAY=").size());
    keeperId_ = waylandKeeperProcess(socket, desktop_->runtimeDirectory().path());
    ASSERT_GT(keeperId_, 0) << "no process holds " << waylandKeeperLock(socket, desktop_->runtimeDirectory().path());
    keeper_ = platform::FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, keeperId_, 0)));
    ASSERT_TRUE(keeper_);
  }

  // Waits until `count` captures have ended since the test began.
  void awaitCaptures(int count) {
    const auto end = steady_clock::now() + std::chrono::seconds(60);
    while (capturesEnded_ < count) {
      alignas(inotify_event) char buffer[4096];
      const ssize_t got = ::read(captureEnds_.get(), buffer, sizeof buffer);
      if (got > 0) {
        for (ssize_t at = 0; at < got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          if ((event->mask & IN_ISDIR) != 0) ++capturesEnded_;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now()).count();
      pollfd ready{captureEnds_.get(), POLLIN, 0};
      ASSERT_GT(left, 0) << "the keeper's capture " << count << " did not end";
      ASSERT_EQ(::poll(&ready, 1, static_cast<int>(left)), 1) << "the keeper's capture " << count << " did not end";
    }
  }

  // Waits until `owner` was asked for every one of `types` and the keeper's
  // `count`th capture is over.
  void awaitCaptured(DesktopOwner& owner, const std::set<std::string>& types, int count) {
    std::string missing;
    ASSERT_TRUE(owner.awaitRequests(types, &missing)) << "the owner was not asked for " << missing;
    awaitCaptures(count);
  }

  // Waits until the clipboard has changed `count` times since the desktop started.
  void awaitChanges(std::size_t count) {
    ASSERT_TRUE(desktop_->awaitChange(count - 1)) << "the clipboard did not change " << count << " times";
  }

  // Waits until `type` reads as `expected` from the clipboard.
  ::testing::AssertionResult readsBack(const std::string& type, const std::string& expected) {
    std::string last;
    if (eventually([&] {
          const ChildResult result = desktop_->read(type);
          last = result.out;
          return result.exitStatus == 0 && result.out == expected;
        })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << type << " read " << last.size() << " bytes, not the " << expected.size()
                                         << " expected";
  }

  std::unique_ptr<TestDesktop> desktop_;
  TemporaryDirectory captures_;
  platform::FileDescriptor captureEnds_;
  int capturesEnded_ = 0;
  std::unique_ptr<BackgroundProcess> foreground_;  // X11
  pid_t keeperId_ = 0;                             // Wayland: the detached keeper
  platform::FileDescriptor keeper_;
};

class KeeperTest : public KeeperTestBase, public ::testing::WithParamInterface<Backend> {
 protected:
  KeeperTest() : KeeperTestBase(GetParam()) {}
};

TEST_P(KeeperTest, CopyToolsContentComesBackOnceItIsKilled) {
  startKeeper();
  auto copy = desktop_->startCopy(bytesOf("kept by the keeper"));
  awaitCaptures(1);
  copy->stop();
  awaitChanges(2);  // emptied
  const auto emptied = steady_clock::now();
  awaitChanges(3);  // the keeper's
  const auto keptAgain = steady_clock::now();
  std::printf("empty gap: %.1f ms\n", std::chrono::duration<double, std::milli>(keptAgain - emptied).count());

  const std::vector<SelectionChange> changes = desktop_->changes();
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[1], kEmptied);
  EXPECT_TRUE(changes[2].held);
  const ChildResult pasted = desktop_->read("");
  EXPECT_EQ(pasted.exitStatus, 0) << pasted.err;
  EXPECT_EQ(pasted.out, "kept by the keeper");
}

TEST_P(KeeperTest, SecretIsNotBroughtBack) {
  startKeeper();
  DesktopOwner secret = desktop_->startOwner({"text/plain=text:hunter2", kPasswordManagerHint + "=text:secret"});
  awaitCaptured(secret, {kPasswordManagerHint}, 1);
  secret.process->stop();
  awaitChanges(2);  // emptied

  // The next owner's capture follows the keeper's handling of the exit: had
  // it brought the secret back, that would have been reported in between.
  DesktopOwner next = desktop_->startOwner({"text/plain=text:next"});
  awaitCaptured(next, {"text/plain"}, 2);
  EXPECT_EQ(desktop_->changes(), (std::vector<SelectionChange>{secret.holding(), kEmptied, next.holding()}));
  EXPECT_EQ(desktop_->read("text/plain").out, "next");
}

TEST_P(KeeperTest, ClearedWhileTheKeeperServesItDoesNotComeBack) {
  startKeeper();
  auto copy = desktop_->startCopy(bytesOf("cleared later"));
  awaitCaptures(1);
  copy->stop();
  awaitChanges(3);  // emptied, then served by the keeper
  ASSERT_EQ(desktop_->read("").out, "cleared later");

  desktop_->clear();
  awaitChanges(4);  // emptied

  auto next = desktop_->startCopy(bytesOf("next"));
  awaitCaptures(2);
  const std::vector<SelectionChange> changes = desktop_->changes();
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_TRUE(changes[0].held);
  EXPECT_EQ(changes[1], kEmptied);
  EXPECT_TRUE(changes[2].held);
  if (desktop_->isX11()) {
    EXPECT_NE(changes[2], changes[0]) << "the keeper's, not the copy tool's";
  }
  EXPECT_EQ(changes[3], kEmptied);
  EXPECT_TRUE(changes[4].held);
  EXPECT_EQ(desktop_->read("").out, "next");
}

TEST_P(KeeperTest, SecondKeeperIsRefused) {
  startKeeper();
  const ChildResult second = runKeeper({"--foreground"});
  EXPECT_EQ(second.exitStatus, 69);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, std::string("clipboard-snapshot-keep: another clipboard-snapshot-keep keeps this ") +
                            (desktop_->isX11() ? "display's" : "compositor's") + " clipboards\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, KeeperTest, ::testing::ValuesIn(kEveryBackend), BackendName());

// How the owner goes: it exits, or it is killed.
struct EndingCase {
  std::string name;
  int signal;
};

void PrintTo(const EndingCase& tested, std::ostream* out) { *out << tested.name; }

using EndingParam = std::tuple<Backend, EndingCase>;

class KeeperEndingTest : public KeeperTestBase, public ::testing::WithParamInterface<EndingParam> {
 protected:
  KeeperEndingTest() : KeeperTestBase(std::get<0>(GetParam())) {}
};

TEST_P(KeeperEndingTest, EveryTypeComesBackByteForByteInItsOrder) {
  const std::vector<std::string> types{"text/plain", "text/html", "image/png", "application/x-vesk-large"};
  const std::vector<std::string> expected{"kept text", std::string("<b>\0\xff</b>", 9),
                                          std::string("\x89PNG\r\n\x1a\n\x00\xff", 10), text(patternBytes(0, 300000))};
  startKeeper();
  DesktopOwner owner = desktop_->startOwner({"text/plain=text:kept text", "text/html=hex:3c623e00ff3c2f623e",
                                             "image/png=hex:89504e470d0a1a0a00ff",
                                             "application/x-vesk-large=" + desktop_->largeAction(300000)});
  awaitCaptured(owner, {types.begin(), types.end()}, 1);
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_TRUE(desktop_->read(types[i]).out == expected[i]) << types[i] << " before";
  }
  TestDesktop::kill(*owner.process, std::get<1>(GetParam()).signal);
  awaitChanges(3);  // emptied, then held by the keeper
  const std::vector<SelectionChange> changes = desktop_->changes();
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0], owner.holding());
  EXPECT_EQ(changes[1], kEmptied);
  EXPECT_TRUE(changes[2].held);

  EXPECT_EQ(desktop_->listTypes(), types);
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_TRUE(readsBack(types[i], expected[i])) << types[i] << " after";
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, KeeperEndingTest,
                         ::testing::Combine(::testing::ValuesIn(kEveryBackend),
                                            ::testing::Values(EndingCase{"Exits", SIGTERM},
                                                              EndingCase{"IsKilled", SIGKILL})),
                         [](const ::testing::TestParamInfo<EndingParam>& tested) {
                           return std::string(nameOf(std::get<0>(tested.param))) + "_" + std::get<1>(tested.param).name;
                         });

}  // namespace
}  // namespace vesk::testing
