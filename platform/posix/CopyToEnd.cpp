#include "CopyToEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "PosixFiles.h"

namespace vesk::platform {
namespace {

// The most one in-kernel copy call is asked to move; it may move less.
constexpr std::size_t kCopyCallBytes = std::size_t{1} << 30;
// What one splice moves out of a pipe.
constexpr std::size_t kSpliceBytes = std::size_t{1} << 20;

void awaitWritable(int descriptor) {
  pollfd waited{descriptor, POLLOUT, 0};
  while (::poll(&waited, 1, -1) < 0 && errno == EINTR) {
  }
}

// This way of copying does not apply to these two descriptors: the next one
// is tried, from where this one stopped.
bool notForThese(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EXDEV; }

}  // namespace

void copyToEnd(int from, int to) {
  // In the kernel first: copy_file_range between regular files (a reflink
  // where the file system has them), sendfile from a regular file onto
  // anything else, splice out of a pipe. Each moves the offsets as it goes,
  // so the next way on continues where one gave up.
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kCopyCallBytes, 0);
    if (n == 0) return;
    if (n > 0 || errno == EINTR) continue;
    break;
  }
  for (;;) {
    const ssize_t n = ::sendfile(to, from, nullptr, kCopyCallBytes);
    if (n == 0) return;
    if (n > 0 || errno == EINTR) continue;
    if (errno == EAGAIN) {
      awaitWritable(to);
      continue;
    }
    if (!notForThese(errno)) throw FileError("write", errno);
    break;
  }
  for (;;) {
    const ssize_t n = ::splice(from, nullptr, to, nullptr, kSpliceBytes, SPLICE_F_MOVE);
    if (n == 0) return;
    if (n > 0 || errno == EINTR) continue;
    if (!notForThese(errno)) throw FileError("read", errno);
    break;
  }
  // A file opened for appending takes none of them.
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileError("read", errno);
    }
    for (ssize_t written = 0; written < got;) {
      const ssize_t n = ::write(to, buffer + written, static_cast<std::size_t>(got - written));
      if (n > 0) {
        written += n;
      } else if (n < 0 && errno == EAGAIN) {
        awaitWritable(to);
      } else if (n < 0 && errno != EINTR) {
        throw FileError("write", errno);
      }
    }
  }
}

}  // namespace vesk::platform
