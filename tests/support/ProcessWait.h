#pragma once

// Waiting for a child of the test's own with a deadline, so that a program
// that closes its output and then hangs fails its test instead of holding it
// until ctest's timeout.

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace vesk::testing {

// The wait status of `pid`, reaped, once it has ended; nullopt when it is
// still running at `deadline` (it is then neither killed nor reaped).
std::optional<int> waitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline);

// Waits for `pid` until `deadline`; past it, kills it with SIGKILL. Either
// way the child is reaped and its wait status returned. `overran` says
// whether it had to be killed.
int reapByDeadline(pid_t pid, std::chrono::steady_clock::time_point deadline, bool& overran);

}  // namespace vesk::testing
