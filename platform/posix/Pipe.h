#pragma once

// The pipes that carry clipboard data between us and another client.

#include <fcntl.h>

namespace vesk::platform {

// A larger pipe means fewer wake-ups per megabyte; where the system refuses,
// the default serves as well, only slower.
inline constexpr int kPipeBytes = 1 << 20;

// Makes `descriptor`, one end of a pipe, non-blocking, and the pipe
// kPipeBytes large where the system allows. False when it stays blocking.
inline bool makeNonBlockingPipeEnd(int descriptor) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  ::fcntl(descriptor, F_SETPIPE_SZ, kPipeBytes);
  return true;
}

}  // namespace vesk::platform
