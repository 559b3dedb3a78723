#include "HelperRun.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Deadline.h"
#include "posix/ChildProcess.h"
#include "posix/FileDescriptor.h"
#include "posix/ReadinessWait.h"

extern char** environ;

namespace vesk::helper {
namespace {

constexpr const char* kHelperName = "VeskClipboardSnapshotHelper";

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string directoryOfThisExecutable() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  const std::string executable(path, static_cast<std::size_t>(length));
  return executable.substr(0, executable.rfind('/'));
}

// Starts the helper, to be waited on through its process descriptor.
platform::ChildProcess spawnHelper(const std::string& helper, const std::vector<std::string>& arguments,
                                   const std::string& temporaryDirectory) {
  std::vector<std::string> argv{helper};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "TMPDIR=", 7) != 0) environment.emplace_back(*variable);
  }
  environment.push_back("TMPDIR=" + temporaryDirectory);
  auto argvPointers = pointers(argv);
  auto environmentPointers = pointers(environment);

  // The helper starts with nothing blocked and default dispositions, whatever
  // we inherited and changed.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults = interruptingSignals();
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  pid_t pid = -1;
  const int error =
      ::posix_spawn(&pid, helper.c_str(), &actions, &attributes, argvPointers.data(), environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start " + helper);
  try {
    return platform::ChildProcess(pid);
  } catch (const std::system_error& failure) {
    throw std::system_error(failure.code(), "cannot wait for " + helper);
  }
}

HelperOutcome outcomeOf(const platform::ChildEnding& ending) {
  using Kind = platform::ChildEnding::Kind;
  switch (ending.kind) {
    case Kind::exited:
      return {HelperOutcome::Ending::exited, ending.code, 0};
    case Kind::signalled:
      return {HelperOutcome::Ending::signalled, 0, ending.signal};
    case Kind::overran:
      break;
  }
  return {HelperOutcome::Ending::overran, 0, 0};
}

}  // namespace

sigset_t interruptingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

void blockSignalsForRun() {
  // An inherited SIG_IGN for SIGCHLD would reap the helper behind our back.
  std::signal(SIGCHLD, SIG_DFL);
  sigset_t signals = interruptingSignals();
  sigaddset(&signals, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
}

HelperOutcome runHelper(const std::string& helper, const std::vector<std::string>& arguments,
                        const std::string& temporaryDirectory, std::chrono::seconds deadline) {
  platform::ChildProcess child = spawnHelper(helper, arguments, temporaryDirectory);
  // The interrupting signals are blocked (blockSignalsForRun): they wait here,
  // beside the helper's end, and are taken one by one.
  const sigset_t interrupting = interruptingSignals();
  const platform::FileDescriptor signals(::signalfd(-1, &interrupting, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signals) throw std::system_error(errno, std::generic_category(), "cannot wait for " + helper);
  platform::ReadinessWait either;
  either.add(child.descriptor());
  either.add(signals.get());
  const platform::Deadline end = platform::Clock::now() + deadline;
  for (;;) {
    if (const auto ended = child.reapIfEnded()) return outcomeOf(*ended);
    if (platform::Clock::now() >= end) {
      child.kill();
      return {HelperOutcome::Ending::overran, 0, 0};
    }
    either.wait(end);
    signalfd_siginfo received{};
    if (::read(signals.get(), &received, sizeof received) == static_cast<ssize_t>(sizeof received)) {
      child.kill();
      return {HelperOutcome::Ending::interrupted, 0, static_cast<int>(received.ssi_signo)};
    }
    // The helper's end or the deadline: look again.
  }
}

HelperOutcome runHelperInThread(const std::string& helper, const std::vector<std::string>& arguments,
                                const std::string& temporaryDirectory, std::chrono::steady_clock::duration deadline) {
  // Only this thread waits on the helper's process descriptor: no SIGCHLD to
  // share between threads.
  platform::ChildProcess child = spawnHelper(helper, arguments, temporaryDirectory);
  HelperOutcome outcome;
  try {
    outcome = outcomeOf(child.waitUntil(platform::Clock::now() + deadline));
  } catch (const std::system_error& failure) {
    throw std::system_error(failure.code(), "cannot wait for " + helper);
  }
  // Killed and reaped when it overran.
  child.kill();
  return outcome;
}

std::string findHelper(std::vector<std::string>& searched) {
  // The executable's own path has no links left in it, so ".." can be taken
  // away lexically, and the message names a plain path.
  const std::filesystem::path besideUs =
      std::filesystem::path(directoryOfThisExecutable() + "/" + VESK_HELPER_DIR_FROM_BINDIR + "/" + kHelperName)
          .lexically_normal();
  searched = {besideUs.string(), VESK_HELPER_INSTALLED_PATH};
  for (const std::string& candidate : searched) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace vesk::helper
