#include "ChildProcess.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace vesk::platform {
namespace {

ChildEnding endingOf(int status) {
  if (WIFSIGNALED(status)) return {ChildEnding::Kind::signalled, 0, WTERMSIG(status)};
  return {ChildEnding::Kind::exited, WEXITSTATUS(status), 0};
}

// Waits for `pid` to end and reaps it; its wait status.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ChildProcess::ChildProcess(pid_t pid) {
  // 0 and negative values name process groups to kill(2): never one child.
  if (pid <= 0) throw std::system_error(ESRCH, std::generic_category(), "pidfd_open");
  pid_ = pid;
  process_ = FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process_) {
    const int error = errno;
    kill();
    throw std::system_error(error, std::generic_category(), "pidfd_open");
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), process_(std::move(other.process_)) {
  other.pid_ = -1;
}

std::optional<ChildEnding> ChildProcess::reapIfEnded() {
  if (pid_ < 0) return std::nullopt;
  int status = 0;
  pid_t reaped = -1;
  while ((reaped = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (reaped != pid_) return std::nullopt;
  pid_ = -1;
  process_ = FileDescriptor();
  return endingOf(status);
}

ChildEnding ChildProcess::waitUntil(Deadline deadline) {
  for (;;) {
    pollfd exited{process_.get(), POLLIN, 0};
    const int ready = ::poll(&exited, 1, pollTimeout(deadline));
    if (ready > 0) {
      const int status = reap(pid_);
      pid_ = -1;
      process_ = FileDescriptor();
      return endingOf(status);
    }
    if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    // Woken early (a signal, or a wait for no end after INT_MAX
    // milliseconds): wait again.
    if (ready == 0 && Clock::now() >= deadline) return {ChildEnding::Kind::overran, 0, 0};
  }
}

void ChildProcess::kill() noexcept {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  reap(pid_);
  pid_ = -1;
  process_ = FileDescriptor();
}

}  // namespace vesk::platform
