/*
 * Starts the helper as a child process and waits for it under a deadline, in two ways that share
 * the same spawning, killing and status decoding. One run sleeps on blocked signals, so
 * blockSignalsForRun must come first; the other polls a process descriptor and leaves signals
 * alone. Once the child has started, each path out of a run, exceptions included, reaps it first,
 * so no zombie stays behind. The helper's path is looked up separately and passed in by the
 * caller.
 */
#include "HelperRun.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Deadline.h"

extern char** environ;

namespace vesk::save {
namespace {

constexpr const char* kHelperName = "VeskClipboardSnapshotHelper";

// Builds the null-terminated array that posix_spawn expects. The pointers borrow the strings' own
// buffers, so `strings` must outlive the result and must not change while it is in use.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// SIGKILL cannot be caught or ignored, so the blocking wait ends once the kernel has taken the
// child down. The collected status is dropped: the caller already knows why the run ended and
// passes that in as `ending`.
HelperOutcome killAndReap(pid_t pid, HelperOutcome::Ending ending, int signal) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {ending, 0, signal};
}

std::string directoryOfThisExecutable() {
  char path[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length. A failure
  // gives an empty directory.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  const std::string executable(path, static_cast<std::size_t>(length));
  return executable.substr(0, executable.rfind('/'));
}

// Starts the helper; its process id.
pid_t spawnHelper(const std::string& helper, const std::vector<std::string>& arguments,
                  const std::string& temporaryDirectory) {
  std::vector<std::string> argv{helper};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    // The inherited TMPDIR is left out, so the entry added below is the only one. The 7 characters
    // compared include '=', so a name such as TMPDIR_OLD is kept.
    if (std::strncmp(*variable, "TMPDIR=", 7) != 0) environment.emplace_back(*variable);
  }
  environment.push_back("TMPDIR=" + temporaryDirectory);
  // Taken only after both vectors are complete: a later push_back could move the strings and leave
  // these pointers dangling.
  auto argvPointers = pointers(argv);
  auto environmentPointers = pointers(environment);

  // The helper starts with nothing blocked and default dispositions, whatever
  // we inherited and changed.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // A blocked mask and ignored signals survive exec, so without these resets the helper would
  // inherit the SIGCHLD block that runHelper's caller sets up.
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
  // posix_spawn returns its error number instead of setting errno, so that value goes into the
  // exception. The attributes and actions are destroyed before this, so the throw leaks neither.
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start " + helper);
  return pid;
}

HelperOutcome outcomeOf(int status) {
  if (WIFSIGNALED(status)) return {HelperOutcome::Ending::signalled, 0, WTERMSIG(status)};
  return {HelperOutcome::Ending::exited, WEXITSTATUS(status), 0};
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
  // sigtimedwait can only collect signals that are blocked; unblocked, SIGINT would end this
  // process by default before the helper could be killed.
  sigset_t signals = interruptingSignals();
  sigaddset(&signals, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
}

HelperOutcome runHelper(const std::string& helper, const std::vector<std::string>& arguments,
                        const std::string& temporaryDirectory, std::chrono::seconds deadline) {
  const pid_t pid = spawnHelper(helper, arguments, temporaryDirectory);
  sigset_t awaited = interruptingSignals();
  sigaddset(&awaited, SIGCHLD);
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int status = 0;
    // Asked before the deadline is checked, so a helper that has just finished counts as exited
    // even when time is up. A child that ended before the first wait is found here too.
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return outcomeOf(status);
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      return killAndReap(pid, HelperOutcome::Ending::overran, 0);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    // Splits the remaining time into whole seconds and the rest: 2.5 s left becomes 2 and
    // 500000000.
    const timespec wait{
        static_cast<time_t>(seconds.count()),
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    const int received = ::sigtimedwait(&awaited, nullptr, &wait);
    if (received == SIGINT || received == SIGTERM || received == SIGHUP) {
      return killAndReap(pid, HelperOutcome::Ending::interrupted, received);
    }
    // SIGCHLD, the deadline or EINTR: look again.
  }
}

HelperOutcome runHelperInThread(const std::string& helper, const std::vector<std::string>& arguments,
                                const std::string& temporaryDirectory, std::chrono::steady_clock::duration deadline) {
  const pid_t pid = spawnHelper(helper, arguments, temporaryDirectory);
  // The process descriptor turns readable when the helper exits, and only
  // this thread waits on it: no SIGCHLD to share between threads.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) {
    // errno is saved first because the kill and wait that follow may overwrite it. The outcome of
    // killAndReap is ignored here; the call only makes sure that the child is gone before the
    // throw.
    const int error = errno;
    killAndReap(pid, HelperOutcome::Ending::overran, 0);
    throw std::system_error(error, std::generic_category(), "cannot wait for " + helper);
  }
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    pollfd exited{process, POLLIN, 0};
    const int ready = ::poll(&exited, 1, platform::pollTimeout(end));
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) {
      const int error = errno;
      ::close(process);
      killAndReap(pid, HelperOutcome::Ending::overran, 0);
      throw std::system_error(error, std::generic_category(), "cannot wait for " + helper);
    }
    // A poll that returns early with time still left goes round again; only a passed deadline
    // kills the helper.
    if (ready == 0 && std::chrono::steady_clock::now() >= end) {
      ::close(process);
      return killAndReap(pid, HelperOutcome::Ending::overran, 0);
    }
  }
  ::close(process);
  int status = 0;
  // The descriptor was readable, so the child has already exited and this wait only collects its
  // status.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return outcomeOf(status);
}

std::string findHelper(std::vector<std::string>& searched) {
  // The executable's own path has no links left in it, so ".." can be taken
  // away lexically, and the message names a plain path.
  const std::filesystem::path besideUs =
      std::filesystem::path(directoryOfThisExecutable() + "/" + VESK_HELPER_DIR_FROM_BINDIR + "/" + kHelperName)
          .lexically_normal();
  // Replaces whatever the caller passed in. The order is the preference: the place relative to
  // this executable wins over the fixed installed path.
  searched = {besideUs.string(), VESK_HELPER_INSTALLED_PATH};
  for (const std::string& candidate : searched) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace vesk::save
