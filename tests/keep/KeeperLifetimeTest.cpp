// How a keeper's life ends and what it leaves, end to end: a keeper whose X
// server or compositor goes away while it keeps ends with 74 (which the user
// unit starts again); and a keeper killed outright in the middle of a capture
// leaves its private directory, which the next keeper removes as it starts,
// while a directory still held by its maker is left alone. (No display at
// start, 75, and the usage errors, 64, are in KeepCommandTest.cpp; a second
// keeper, 69, in KeeperTest.cpp.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BackgroundProcess.h"
#include "ChildProcess.h"
#include "Eventually.h"
#include "HeadlessSway.h"
#include "posix/FileDescriptor.h"
#include "PrivateDirectory.h"
#include "TemporaryDirectory.h"
#include "X11HelperFixture.h"

namespace vesk::testing {
namespace {

using std::chrono::steady_clock;

// Waits until a directory is removed from `parent`: a capture of the
// keeper's has ended. False when none is within a minute.
class CaptureEnds {
 public:
  explicit CaptureEnds(const std::string& parent) : watch_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (!watch_ || ::inotify_add_watch(watch_.get(), parent.c_str(), IN_DELETE) < 0) {
      throw std::runtime_error("cannot watch " + parent);
    }
  }

  bool awaitOne() {
    const auto end = steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      alignas(inotify_event) char buffer[4096];
      const ssize_t got = ::read(watch_.get(), buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_ISDIR) != 0) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (got > 0) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now()).count();
      pollfd ready{watch_.get(), POLLIN, 0};
      if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) != 1) return false;
    }
  }

 private:
  platform::FileDescriptor watch_;
};

// A display server the test can take away: an Xvfb of its own (-displayfd),
// or a headless sway.
class Server {
 public:
  virtual ~Server() = default;
  // DISPLAY or WAYLAND_DISPLAY, and what the keeper needs besides.
  virtual std::vector<std::string> environment() const = 0;
  // A copy tool holding `text` on CLIPBOARD.
  virtual std::unique_ptr<BackgroundProcess> copy(const std::string& text) const = 0;
  // Ends the server at once.
  virtual void end() = 0;
};

class Xvfb final : public Server {
 public:
  Xvfb() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    BackgroundOptions options;
    options.environment = {"PATH=/usr/bin:/bin"};
    options.descriptorThree = ready[1];
    process_ = std::make_unique<BackgroundProcess>(
        VESK_XVFB_PATH,
        std::vector<std::string>{"-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "64x64x24"},
        options);
    ::close(ready[1]);
    std::string number;
    pollfd readable{ready[0], POLLIN, 0};
    char buffer[32];
    while (number.find('\n') == std::string::npos && ::poll(&readable, 1, 30000) == 1) {
      const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
      if (got <= 0) break;
      number.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ready[0]);
    if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start within 30 s");
    display_ = ":" + number.substr(0, number.find('\n'));
  }

  std::vector<std::string> environment() const override { return {"DISPLAY=" + display_}; }

  std::unique_ptr<BackgroundProcess> copy(const std::string& text) const override {
    writeFile(files_ / "content", text);
    return std::make_unique<BackgroundProcess>(
        VESK_XCLIP_PATH, std::vector<std::string>{"-i", "-quiet", "-selection", "clipboard", files_ / "content"},
        BackgroundOptions{environment()});
  }

  // As a crash does: nothing is said to the clients.
  void end() override { ::kill(process_->pid(), SIGKILL); }

 private:
  std::unique_ptr<BackgroundProcess> process_;
  std::string display_;
  TemporaryDirectory files_;
};

class Sway final : public Server {
 public:
  std::vector<std::string> environment() const override {
    return {sway_.environment(), "XDG_RUNTIME_DIR=" + runtime_.path()};
  }

  std::unique_ptr<BackgroundProcess> copy(const std::string& text) const override {
    return std::make_unique<BackgroundProcess>(VESK_WL_COPY_PATH, std::vector<std::string>{"--foreground", text},
                                               BackgroundOptions{environment()});
  }

  void end() override { sway_.stop(); }

 private:
  HeadlessSway sway_;
  TemporaryDirectory runtime_;  // the keeper's lock goes here
};

struct LostCase {
  std::string name;
  std::function<std::unique_ptr<Server>()> start;
};

void PrintTo(const LostCase& tested, std::ostream* out) { *out << tested.name; }

class LostConnectionTest : public ::testing::TestWithParam<LostCase> {};

TEST_P(LostConnectionTest, EndsTheKeeperWith74AndOneLine) {
  const std::unique_ptr<Server> server = GetParam().start();
  const TemporaryDirectory captures;
  CaptureEnds captureEnds(captures.path());
  ChildOptions options;
  options.environment = server->environment();
  options.environment.push_back("TMPDIR=" + captures.path());
  options.environment.push_back("PATH=/usr/bin:/bin");
  auto keeper = std::async(std::launch::async, [&] { return runChild(VESK_KEEP_PATH, {"--foreground"}, options); });

  // Keeping, not starting: it captured the copy tool's content.
  const auto copy = server->copy("kept");
  ASSERT_TRUE(captureEnds.awaitOne()) << "the keeper captured nothing within a minute";
  server->end();

  ASSERT_EQ(keeper.wait_for(std::chrono::seconds(90)), std::future_status::ready) << "the keeper did not end";
  const ChildResult ended = keeper.get();
  EXPECT_EQ(ended.exitStatus, 74) << ended.err;
  EXPECT_TRUE(ended.err.starts_with("clipboard-snapshot-keep: stopped keeping: the connection to the ")) << ended.err;
  EXPECT_EQ(ended.err.find('\n'), ended.err.size() - 1) << ended.err;
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(captures.entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Servers, LostConnectionTest,
                         ::testing::Values(LostCase{"XServerKilled", [] { return std::make_unique<Xvfb>(); }},
                                           LostCase{"CompositorEnded", [] { return std::make_unique<Sway>(); }}),
                         CaseName());

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    const std::string name = process.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(process.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    // "PID (COMMAND) STATE PPID ...": the command may hold anything.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t ppid = 0;
    if (fields >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

bool lockedByItsMaker(const std::string& path) {
  const platform::FileDescriptor directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return directory && ::flock(directory.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

class StaleCaptureTest : public X11HelperTest {
 protected:
  std::unique_ptr<BackgroundProcess> startKeeper() {
    auto keeper = std::make_unique<BackgroundProcess>(
        VESK_KEEP_PATH, std::vector<std::string>{"--foreground"},
        BackgroundOptions{{"DISPLAY=" + server_.display(), "TMPDIR=" + captures_.path()}});
    // Its watchers are made, and its start is over, once it is the
    // clipboard manager.
    EXPECT_TRUE(eventually([&] { return client_.selectionOwner("CLIPBOARD_MANAGER") != XCB_NONE; }))
        << "the keeper did not become the clipboard manager";
    return keeper;
  }

  TemporaryDirectory captures_;  // TMPDIR
};

TEST_F(StaleCaptureTest, AKeeperKilledMidCaptureLeavesADirectoryTheNextKeeperRemovesAtStart) {
  // Another capture under way in the same place (a keeper of another
  // display), its directory held by its maker: this test.
  const helper::PrivateDirectory live(captures_.path(), helper::kKeepDirectoryPrefix);
  writeFile(live.path() + "/snapshot.plist", "another keeper's capture");

  auto killed = startKeeper();
  ScriptedOwner silent = startOwner({"--selection", "CLIPBOARD", "text/plain=silent"});
  // The helper has asked for the type and waits for an answer that never
  // comes: the keeper is in the middle of a capture.
  for (;;) {
    const auto line = silent.process->readLine();
    ASSERT_TRUE(line.has_value()) << "the owner was never asked for text/plain";
    if (*line == "request text/plain") break;
  }
  const std::vector<pid_t> helpers = childrenOf(killed->pid());
  ASSERT_EQ(helpers.size(), 1u) << "the keeper runs no helper";
  const platform::FileDescriptor helper(static_cast<int>(::syscall(SYS_pidfd_open, helpers[0], 0)));
  ASSERT_TRUE(helper);
  std::vector<std::string> left = captures_.entries();
  std::erase(left, std::filesystem::path(live.path()).filename().string());
  ASSERT_EQ(left.size(), 1u) << "the capture has no private directory of its own";
  const std::string stale = captures_ / left[0];

  ::kill(killed->pid(), SIGKILL);
  // The helper too, whether or not it dies with the keeper; and what it did
  // is over once it is gone.
  ::kill(helpers[0], SIGKILL);
  pollfd gone{helper.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&gone, 1, 30000), 1) << "the helper did not end within 30 s of SIGKILL";
  killed->stop();
  silent.process->stop();
  ASSERT_TRUE(std::filesystem::is_directory(stale)) << "nothing was left behind: nothing to show";
  ASSERT_TRUE(eventually([&] { return client_.selectionOwner("CLIPBOARD_MANAGER") == XCB_NONE; }))
      << "the killed keeper's role was not given up";

  const auto next = startKeeper();
  EXPECT_FALSE(std::filesystem::exists(stale)) << "the next keeper left " << stale;
  EXPECT_EQ(readFile(live.path() + "/snapshot.plist"), "another keeper's capture");
  EXPECT_TRUE(lockedByItsMaker(live.path()));
}

}  // namespace
}  // namespace vesk::testing
