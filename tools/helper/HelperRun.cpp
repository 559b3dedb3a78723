#include "HelperRun.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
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

// Builds the null-terminated array that posix_spawn expects. The pointers borrow the strings' own
// buffers, so `strings` must outlive the result and must not change while it is in use.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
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

}  // namespace

platform::ChildProcess startHelper(const std::string& helper, const std::vector<std::string>& arguments,
                                   const std::string& temporaryDirectory) {
  // Everything the child needs is made before the fork: after it, in a
  // process with threads, only async-signal-safe calls are allowed.
  std::vector<std::string> argv{helper};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "TMPDIR=", 7) != 0) environment.emplace_back(*variable);
  }
  environment.push_back("TMPDIR=" + temporaryDirectory);
  auto argvPointers = pointers(argv);
  auto environmentPointers = pointers(environment);
  sigset_t defaults = interruptingSignals();
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGPIPE);
  const pid_t parent = ::getpid();
  // Closed by a successful exec; otherwise it carries the child's errno, so
  // that a helper that cannot be run is reported as posix_spawn would.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot start " + helper);
  const platform::FileDescriptor reportRead(report[0]);
  platform::FileDescriptor reportWrite(report[1]);
  const auto fail = [&](int error) {
    [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  };

  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "cannot start " + helper);
  if (pid == 0) {
    // The helper dies with the thread that started it, however that ends
    // (SIGKILL included): no capture outlives the one that waits for it. A
    // parent already gone before this took effect is seen in getppid.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != parent) fail(ESRCH);
    // It starts with default dispositions and nothing blocked, whatever we
    // inherited and changed.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
      if (sigismember(&defaults, signal) == 1) ::sigaction(signal, &standard, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0 || ::dup2(input, STDIN_FILENO) < 0) fail(errno);
    ::execve(helper.c_str(), argvPointers.data(), environmentPointers.data());
    fail(errno);
  }
  reportWrite = platform::FileDescriptor();
  int childError = 0;
  ssize_t got = 0;
  do {
    got = ::read(reportRead.get(), &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof childError)) {
    ::waitpid(pid, nullptr, 0);
    throw std::system_error(childError, std::generic_category(), "cannot start " + helper);
  }
  try {
    return platform::ChildProcess(pid);
  } catch (const std::system_error& failure) {
    throw std::system_error(failure.code(), "cannot wait for " + helper);
  }
}

namespace {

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
  // sigtimedwait can only collect signals that are blocked; unblocked, SIGINT would end this
  // process by default before the helper could be killed.
  sigset_t signals = interruptingSignals();
  sigaddset(&signals, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
}

HelperOutcome runHelper(const std::string& helper, const std::vector<std::string>& arguments,
                        const std::string& temporaryDirectory, std::chrono::seconds deadline) {
  platform::ChildProcess child = startHelper(helper, arguments, temporaryDirectory);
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

}  // namespace vesk::helper
