#pragma once

// X server time is milliseconds in 32 bits and wraps every 49.7 days, so
// times are compared on that ring, as the X protocol means them: a time is
// later than another when it lies less than half the ring ahead of it.

#include <xcb/xcb.h>

#include <cstdint>

namespace vesk::platform::x11 {

// True when `time` is `reference` itself or comes after it, across a wrap of
// the server's clock included; a time half the ring or more ahead counts as
// before. CurrentTime (0) is no moment and is the caller's to handle.
constexpr bool isAtOrAfter(xcb_timestamp_t time, xcb_timestamp_t reference) {
  return static_cast<std::uint32_t>(time - reference) < (std::uint32_t{1} << 31);
}

}  // namespace vesk::platform::x11
