/*
 * Runs a program under the peak memory launcher and collects its output, its memory figure and the
 * way it ended. The parent forks with three pipes, for standard output, standard error and the
 * launcher's report on descriptor 3. It reads both outputs until they close or the deadline
 * passes, reaps the launcher, and only then reads the report and decodes the wait status.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "ProcessWait.h"

namespace vesk::testing {
namespace {

// The result points into `strings`, which the caller must keep alive and unchanged until execve.
// The closing null is the end mark execve looks for.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const ChildOptions& options) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runChildWithArgv(program, argv, options);
}

ChildResult runChildWithArgv(const std::string& program, const std::vector<std::string>& argvIn,
                             const ChildOptions& options) {
  int outPipe[2];
  int errPipe[2];
  int memoryPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(memoryPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  // The program runs under the launcher, so that its peak memory is its own.
  std::vector<std::string> argv{VESK_PEAK_MEMORY_LAUNCHER, program};
  // argvIn brings its own argv[0] after the program's path, so running /bin/ls with -l gives the
  // launcher "/bin/ls /bin/ls -l": what to execute, then its argv.
  argv.insert(argv.end(), argvIn.begin(), argvIn.end());
  std::vector<std::string> env = options.environment;
  auto argvPointers = pointers(argv);
  auto envPointers = pointers(env);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::dup2(memoryPipe[1], 3);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    if (options.fileSizeLimit) {
      // Set before execve, so the limit passes through the launcher to the program.
      const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.workingDirectory && ::chdir(options.workingDirectory->c_str()) != 0) ::_exit(127);
    ::execve(VESK_PEAK_MEMORY_LAUNCHER, argvPointers.data(), envPointers.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(memoryPipe[1]);

  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // Both pipes are watched together: were one read to its end first, a child filling the other
  // would block and neither side would move on.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // SIGKILL reaches the launcher, whose parent-death signal then takes the program down too.
    // Output read so far stays in the result.
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up counts as readable, so that the remaining bytes and then the end of file are
      // read.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  // A program may close its output and go on running: its exit is awaited
  // within the same deadline.
  const Reaped reaped = reapByDeadline(pid, deadline);
  const int status = reaped.status;
  if (reaped.overran) result.timedOut = true;
  // The launcher has ended, so its report is complete (or absent).
  char report[32] = {};
  ssize_t reported = 0;
  // Reads one byte less than the buffer holds, which leaves a terminating zero for strtol:
  // "5120\n" becomes 5120.
  while ((reported = ::read(memoryPipe[0], report, sizeof report - 1)) < 0 && errno == EINTR) {
  }
  ::close(memoryPipe[0]);
  // A missing report is accepted only after a timeout, when the launcher may have been killed
  // before it could write one.
  if (reported > 0) {
    result.maxResidentKilobytes = std::strtol(report, nullptr, 10);
  } else if (!result.timedOut) {
    throw std::runtime_error("the child's peak memory was not reported");
  }
  // The launcher ends as its program did, so this status speaks for the program. After a signal
  // exitStatus keeps its -1.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace vesk::testing
