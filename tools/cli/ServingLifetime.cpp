#include "ServingLifetime.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace vesk::cli {
namespace {

// The caller's descriptors are exactly those open before main opened
// anything, so they are listed then and closed when detaching. The other
// way, closing everything but a list of ours, would have to know every
// descriptor the X and Wayland libraries and the C library keep for
// themselves, and closing one of theirs would break serving silently.
std::vector<int>& inheritedDescriptors() {
  static std::vector<int> descriptors;
  return descriptors;
}

std::vector<int> openDescriptorsAboveStandard() {
  std::vector<int> open;
  if (DIR* directory = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(directory)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == ::dirfd(directory)) continue;
      open.push_back(static_cast<int>(fd));
    }
    ::closedir(directory);
    return open;
  }
  // Without /proc every descriptor the limit allows is asked about instead.
  rlimit limit{};
  constexpr rlim_t kHighest = rlim_t{1} << 20;
  const rlim_t highest =
      ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kHighest ? limit.rlim_cur : kHighest;
  for (int fd = STDERR_FILENO + 1; static_cast<rlim_t>(fd) < highest; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) open.push_back(fd);
  }
  return open;
}

}  // namespace

void recordInheritedDescriptors() {
  // open gives the lowest free number, so this fills the standard ones the
  // caller closed; detaching replaces them, which must not hit the display
  // connection or the snapshot.
  int null = -1;
  do {
    null = ::open("/dev/null", O_RDWR);
  } while (null >= 0 && null <= STDERR_FILENO);
  if (null >= 0) ::close(null);
  inheritedDescriptors() = openDescriptorsAboveStandard();
}

platform::FileDescriptor stopSignalDescriptor() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  platform::FileDescriptor descriptor(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!descriptor) throw std::system_error(errno, std::generic_category(), "signalfd");
  return descriptor;
}

void detachFromCaller() {
  // Closed before the fork, so that neither process holds the caller's
  // locks or pipes once the caller sees us return.
  for (const int fd : inheritedDescriptors()) ::close(fd);
  inheritedDescriptors().clear();
  const pid_t child = ::fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "cannot fork the serving process");
  // The parent leaves without running destructors: the connection and the
  // snapshot now belong to the child.
  if (child > 0) ::_exit(0);
  ::setsid();
  if (::chdir("/") != 0) {
    // Serving does not need the directory; staying in it only pins it.
  }
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) ::close(null);
  }
}

void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace vesk::cli
