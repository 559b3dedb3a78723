#pragma once

// Waiting for a child of the test's own with a deadline, so that a program
// that closes its output and then hangs fails its test instead of holding it
// until ctest's timeout.

#include <sys/types.h>

#include <chrono>

namespace vesk::testing {

struct Reaped {
  int status = 0;        // the child's wait status
  bool overran = false;  // it was still running at the deadline and was killed
};

// Waits for `pid` until `deadline`; past it, kills it with SIGKILL. Either
// way the child is reaped.
Reaped reapByDeadline(pid_t pid, std::chrono::steady_clock::time_point deadline);

}  // namespace vesk::testing
