#include "RunUniqueValue.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::platform {
namespace {

// splitmix64's finalizer: every input bit affects every output bit.
std::uint64_t mix(std::uint64_t value) {
  value ^= value >> 30;
  value *= 0xBF58476D1CE4E5B9ull;
  value ^= value >> 27;
  value *= 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

std::uint64_t nanoseconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

bool randomBits(std::uint64_t& bits) {
  ssize_t got = -1;
  do {
    // GRND_NONBLOCK: never wait for an entropy pool that is not ready yet.
    got = ::getrandom(&bits, sizeof bits, GRND_NONBLOCK);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof bits);
}

}  // namespace

std::int64_t runUniqueValue() {
  std::uint64_t bits = 0;
  if (!randomBits(bits)) {
    bits = mix(nanoseconds(CLOCK_REALTIME) ^
               mix(nanoseconds(CLOCK_MONOTONIC) ^ mix(static_cast<std::uint64_t>(::getpid()))));
  }
  constexpr std::uint64_t kMarker = std::uint64_t{1} << 62;
  return static_cast<std::int64_t>((bits & (kMarker - 1)) | kMarker);
}

}  // namespace vesk::platform
