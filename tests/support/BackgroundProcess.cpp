/*
 * Forks and execs a program with its standard output on a pipe, whose read end stays in output_.
 * fill moves bytes from that pipe into buffered_, and readLine and linesSoFar cut whole lines out
 * of it; ended_ marks that the pipe has nothing more to give. stop ends and reaps the child once
 * and keeps its wait status, so the destructor can call it again after a test has.
 */
#include "BackgroundProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "ProcessWait.h"

namespace vesk::testing {

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments,
                                     const BackgroundOptions& options)
    : program_(program) {
  int pipe[2];
  // Close-on-exec drops both pipe ends from the program at execve; only the dup2 copy on
  // descriptor 1 survives, because dup2 clears the flag.
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argvPointers;
  // These pointers lead into the strings themselves, so argv must not change between here and
  // execve.
  for (auto& a : argv) argvPointers.push_back(a.data());
  argvPointers.push_back(nullptr);
  std::vector<std::string> environment = options.environment;
  std::vector<char*> environmentPointers;
  for (auto& e : environment) environmentPointers.push_back(e.data());
  environmentPointers.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 2);
    ::dup2(pipe[1], 1);
    // dup2 onto the same number would keep close-on-exec; go through a spare.
    if (options.descriptorThree >= 0) {
      const int spare = ::fcntl(options.descriptorThree, F_DUPFD, 10);
      ::dup2(spare, 3);
    }
    ::execve(program.c_str(), argvPointers.data(), environmentPointers.data());
    ::_exit(127);
  }
  ::close(pipe[1]);
  output_ = pipe[0];
}

BackgroundProcess::~BackgroundProcess() {
  stop();
  if (output_ >= 0) ::close(output_);
}

bool BackgroundProcess::fill(int timeoutMilliseconds) {
  if (ended_) return false;
  pollfd descriptor{output_, POLLIN, 0};
  const int ready = ::poll(&descriptor, 1, timeoutMilliseconds);
  // A timeout or an interrupted poll is not the end of output: ended_ stays false and the caller
  // may try again.
  if (ready <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(output_, buffer, sizeof buffer);
  if (n <= 0) {
    if (n == 0 || errno != EINTR) ended_ = true;
    return false;
  }
  buffered_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> BackgroundProcess::readLine(std::chrono::milliseconds patience) {
  // Fixed once, so output that trickles in without a newline cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // The buffer is searched before the clock and ended_ are looked at, so lines already received
    // come out even with no patience left or after the end. With "a\nb" buffered this returns "a"
    // and keeps "b", which is not returned until its newline arrives.
    if (const std::size_t newline = buffered_.find('\n'); newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || ended_) return std::nullopt;
    fill(static_cast<int>(left));
  }
}

std::vector<std::string> BackgroundProcess::linesSoFar() {
  // Empties the pipe first; readLine with zero patience then takes lines from the buffer alone,
  // and a partial last line stays there for later.
  while (fill(0)) {
  }
  std::vector<std::string> lines;
  while (auto line = readLine(std::chrono::milliseconds(0))) lines.push_back(std::move(*line));
  return lines;
}

int BackgroundProcess::stop() {
  // Once reaped, the pid may belong to another process, so it must not be signalled again.
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  // Every program the tests keep in the background ends promptly on SIGTERM;
  // one that does not is killed, said, and seen by the test in its status.
  const Reaped reaped = reapByDeadline(pid_, std::chrono::steady_clock::now() + kStopPatience);
  if (reaped.overran) {
    std::fprintf(stderr, "%s (pid %d) did not end within %lld s of SIGTERM and was killed\n", program_.c_str(),
                 static_cast<int>(pid_), static_cast<long long>(kStopPatience.count()));
  }
  status_ = reaped.status;
  return reaped.status;
}

}  // namespace vesk::testing
