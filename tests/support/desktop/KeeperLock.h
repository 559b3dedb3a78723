#pragma once

// Finding a detached Wayland keeper: the process holding its lock file open.

#include <sys/types.h>

#include <string>

namespace vesk::testing {

// The process that holds the keeper's lock for the compositor `socket` (as
// WAYLAND_DISPLAY names it) in `runtimeDirectory`, named as the keeper names
// it; 0 when none does.
pid_t waylandKeeperProcess(const std::string& socket, const std::string& runtimeDirectory);

// That lock file's path.
std::string waylandKeeperLock(const std::string& socket, const std::string& runtimeDirectory);

}  // namespace vesk::testing
