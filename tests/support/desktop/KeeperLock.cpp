/*
 * Builds the path of a Wayland keeper's lock file and searches /proc for a process that has it
 * open. The file name comes from the watcher's own keeperLockName, so search and keeper agree on
 * it.
 */
#include "KeeperLock.h"

#include <filesystem>
#include <system_error>

#include "wayland/WaylandSelectionWatcher.h"

namespace vesk::testing {

std::string waylandKeeperLock(const std::string& socket, const std::string& runtimeDirectory) {
  return runtimeDirectory + "/" + platform::wayland::keeperLockName(socket, runtimeDirectory);
}

pid_t waylandKeeperProcess(const std::string& socket, const std::string& runtimeDirectory) {
  const std::filesystem::path lock = waylandKeeperLock(socket, runtimeDirectory);
  pid_t holder = 0;
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    const std::string name = process.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Processes come and go while they are listed.
    std::error_code error;
    for (auto fd = std::filesystem::directory_iterator(process.path() / "fd", error);
         !error && fd != std::filesystem::directory_iterator(); fd.increment(error)) {
      // The link is compared as text, so the runtime directory must be spelled as the kernel shows
      // it: absolute, without symbolic links.
      if (std::filesystem::read_symlink(fd->path(), error) == lock) holder = std::stoi(name);
    }
  }
  return holder;
}

}  // namespace vesk::testing
