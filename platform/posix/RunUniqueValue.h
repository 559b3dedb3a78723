#pragma once

// A change count for a clipboard whose owner cannot be identified: a value
// made fresh in every run, so that two runs never report the same count for
// contents that may differ.

#include <cstdint>

namespace vesk::platform {

// 62 random bits from the kernel (getrandom) with bit 62 set: always positive,
// always at least 2^62, so never equal to a value below 2^62 such as an X11
// window-and-time identity, and equal to another run's value only with
// probability 2^-62. Where the kernel gives no random bytes, the bits come
// from the real-time and monotonic clocks in nanoseconds and the process id,
// mixed.
std::int64_t runUniqueValue();

}  // namespace vesk::platform
