#include "ProcessWait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>

namespace vesk::testing {
namespace {

// Reaps `pid` if it has ended, without waiting.
std::optional<int> reapIfEnded(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return status;
    if (reaped == 0) return std::nullopt;
    if (errno != EINTR) throw std::runtime_error("waitpid: " + std::to_string(errno));
  }
}

// The wait status of `pid`, reaped, once it has ended; nullopt when it is
// still running at `deadline` (it is then neither killed nor reaped).
std::optional<int> waitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  // A process descriptor becomes readable when the child ends, so the wait
  // needs no SIGCHLD and no polling loop.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) throw std::runtime_error("pidfd_open: " + std::to_string(errno));
  std::optional<int> status;
  for (;;) {
    status = reapIfEnded(pid);
    if (status) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ended{process, POLLIN, 0};
    if (::poll(&ended, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      ::close(process);
      throw std::runtime_error("poll: " + std::to_string(errno));
    }
  }
  ::close(process);
  return status;
}

}  // namespace

Reaped reapByDeadline(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  if (const auto status = waitForExit(pid, deadline)) return {*status, false};
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {status, true};
}

}  // namespace vesk::testing
