#pragma once

// A child process of ours, waited on through its process descriptor
// (pidfd_open): no SIGCHLD is needed, so any thread can wait on its own
// child, and the descriptor can be waited on beside others. The owner kills
// and reaps a child still running when it goes, so that none is left behind.

#include <sys/types.h>

#include <optional>

#include "Deadline.h"
#include "FileDescriptor.h"

namespace vesk::platform {

// How a child ended, or that it had not by the deadline.
struct ChildEnding {
  enum class Kind {
    exited,     // `code` is its exit status
    signalled,  // `signal` ended it
    overran,    // still running at the deadline
  };
  Kind kind = Kind::exited;
  int code = 0;
  int signal = 0;
};

class ChildProcess {
 public:
  // Takes `pid`, a child just started, and opens its process descriptor. When
  // that cannot be done the child is killed and reaped, and std::system_error
  // is raised.
  explicit ChildProcess(pid_t pid);
  ~ChildProcess() { kill(); }
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Readable once the child has ended (and stays so until it is reaped).
  int descriptor() const { return process_.get(); }
  pid_t pid() const { return pid_; }

  // Reaps the child if it has ended, without waiting.
  std::optional<ChildEnding> reapIfEnded();

  // Waits until the child ends, and reaps it, or until `deadline`: then it
  // is still running and `overran` is given. Not for a child already reaped.
  // Raises std::system_error when the wait fails.
  ChildEnding waitUntil(Deadline deadline);

  // Kills the child with SIGKILL and reaps it; nothing once it is reaped.
  void kill() noexcept;

 private:
  pid_t pid_ = -1;  // -1 once reaped
  FileDescriptor process_;
};

}  // namespace vesk::platform
