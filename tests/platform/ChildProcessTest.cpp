// A child waited on through its process descriptor, with real processes: how
// it ended, a deadline that passes while it runs, and that it is killed and
// reaped by its owner. A child that must outlive a deadline reads a pipe this
// test holds, so that it ends exactly when the test closes that pipe.

#include "posix/ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "Deadline.h"
#include "posix/FileDescriptor.h"
#include "posix/ReadinessWait.h"

extern char** environ;

namespace vesk::platform {
namespace {

// A safety net, never reached when the code is right: each child below has
// ended, or been told to, before it is waited on with this.
constexpr std::chrono::seconds kSafety{60};

using Kind = ChildEnding::Kind;

// /bin/sh -c `script`, its standard input `input` (or ours when -1).
pid_t startShell(const std::string& script, int input = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  std::string shell = "/bin/sh", dashC = "-c", body = script;
  char* argv[] = {shell.data(), dashC.data(), body.data(), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(error, 0) << "cannot start /bin/sh";
  return pid;
}

// A child that runs until the test closes `writer`: it reads its standard
// input to the end.
struct BlockedChild {
  FileDescriptor writer;
  pid_t pid = -1;

  BlockedChild() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const FileDescriptor reader(ends[0]);
    writer = FileDescriptor(ends[1]);
    pid = startShell("cat > /dev/null", reader.get());
  }
  void release() { writer = FileDescriptor(); }
};

// Whether `pid` is still a child of ours to reap (running or a zombie).
bool stillOurs(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

struct EndingCase {
  const char* name;
  const char* script;
  ChildEnding expected;
};

class ChildEndingTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ChildEndingTest, IsToldOnceItHasEnded) {
  ChildProcess child(startShell(GetParam().script));
  const ChildEnding ending = child.waitUntil(Clock::now() + kSafety);
  ASSERT_NE(ending.kind, Kind::overran) << "waited for `" << GetParam().script << "` to end";
  EXPECT_EQ(ending.kind, GetParam().expected.kind);
  EXPECT_EQ(ending.code, GetParam().expected.code);
  EXPECT_EQ(ending.signal, GetParam().expected.signal);
  EXPECT_FALSE(stillOurs(child.pid())) << "the child was not reaped";
}

INSTANTIATE_TEST_SUITE_P(Endings, ChildEndingTest,
                         ::testing::Values(EndingCase{"ExitsWithZero", "exit 0", {Kind::exited, 0, 0}},
                                           EndingCase{"ExitsWithAStatus", "exit 75", {Kind::exited, 75, 0}},
                                           EndingCase{"DiesOfASignal", "kill -TERM $$", {Kind::signalled, 0, SIGTERM}},
                                           EndingCase{"IsKilled", "kill -KILL $$", {Kind::signalled, 0, SIGKILL}}),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(ChildProcessTest, AChildStillRunningAtAPassedDeadlineOverranAndCanStillEnd) {
  BlockedChild blocked;
  ChildProcess child(blocked.pid);
  EXPECT_EQ(child.waitUntil(Clock::now()).kind, Kind::overran);
  EXPECT_EQ(child.waitUntil(Clock::now() - std::chrono::seconds(1)).kind, Kind::overran);
  EXPECT_FALSE(child.reapIfEnded().has_value());
  EXPECT_TRUE(stillOurs(blocked.pid));

  blocked.release();
  const ChildEnding ending = child.waitUntil(Clock::now() + kSafety);
  ASSERT_EQ(ending.kind, Kind::exited) << "waited for cat to end at the end of its input";
  EXPECT_EQ(ending.code, 0);
}

TEST(ChildProcessTest, ItsDescriptorTurnsReadableWhenItEndsBesideOthers) {
  BlockedChild blocked;
  ChildProcess child(blocked.pid);
  ReadinessWait wait;
  wait.add(child.descriptor());
  EXPECT_TRUE(wait.wait(Clock::now()).empty());

  blocked.release();
  EXPECT_EQ(wait.wait(Clock::now() + kSafety), std::vector<int>{child.descriptor()})
      << "waited for the child's descriptor to turn readable once it ended";
  const auto ending = child.reapIfEnded();
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->kind, Kind::exited);
  EXPECT_FALSE(stillOurs(blocked.pid));
}

TEST(ChildProcessTest, KillEndsAndReapsAChildThatWouldRunOn) {
  BlockedChild blocked;
  ChildProcess child(blocked.pid);
  child.kill();
  EXPECT_FALSE(stillOurs(blocked.pid)) << "killed, the child was not reaped";
  // Nothing is left to kill or reap.
  child.kill();
  EXPECT_FALSE(child.reapIfEnded().has_value());
}

TEST(ChildProcessTest, ItsOwnerKillsAndReapsAChildStillRunningWhenItGoes) {
  BlockedChild blocked;
  {
    ChildProcess child(blocked.pid);
    ASSERT_EQ(child.waitUntil(Clock::now()).kind, Kind::overran);
  }
  EXPECT_FALSE(stillOurs(blocked.pid)) << "the owner went and left its child";
}

}  // namespace
}  // namespace vesk::platform
