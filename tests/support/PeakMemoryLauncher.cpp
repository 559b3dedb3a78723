// Runs a program and reports its own peak resident set, not the one it
// inherits. A child's ru_maxrss starts at the resident set of the process that
// forked it (the kernel keeps the old address space's high-water mark across
// exec), so a large test process would inflate every figure it measures. This
// small launcher forks the program from itself instead and writes the
// program's ru_maxrss, in kilobytes, to descriptor 3; then it ends as the
// program did: the same exit status, or killed by the same signal.
//
//   vesk_peak_memory_launcher PROGRAM ARGV0 [ARG...]

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
constexpr int kReportDescriptor = 3;
}

int main(int argc, char** argv) {
  if (argc < 3) return 127;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    // Whoever stops the launcher (a test's safety timeout) stops the program.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::close(kReportDescriptor);
    ::execv(argv[1], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  char report[32];
  const int length = std::snprintf(report, sizeof report, "%ld\n", usage.ru_maxrss);
  if (length > 0) (void)!::write(kReportDescriptor, report, static_cast<std::size_t>(length));
  ::close(kReportDescriptor);
  if (WIFSIGNALED(status)) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(WTERMSIG(status), SIG_DFL);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, WTERMSIG(status));
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
