#pragma once

// Buffers for answers of unknown size that arrive at memory speed (an X11
// incremental transfer, a Wayland pipe). Growing such a buffer by doubling
// takes twice the pages and copies everything at each step. Reserving
// address space up front is cheap: pages are only taken as data arrives, so
// memory still follows what was received.

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "Bytes.h"
#include "posix/HugePages.h"

namespace vesk::platform {

// Address space set aside for an answer of unknown size, whatever the owner
// claims: a claim is the owner's word and steers nothing.
inline constexpr std::uint64_t kSpeculativeReserveBytes = std::uint64_t{4} << 30;

// An answer this small that ended far inside its reservation is moved into a
// buffer of its own size, so that the next transfer has the address space.
inline constexpr std::size_t kSettleBytes = std::size_t{8} << 20;

// Reserves room for `size` bytes of an answer, advised to take huge pages
// before anything is written into it: the writing is what takes its pages.
inline void reserveForAnswer(Bytes& bytes, std::uint64_t size) {
  bytes.reserve(static_cast<std::size_t>(size));
  adviseHugePages(bytes.data(), bytes.capacity());
}

// Reserves room for the largest answer `limit` allows (at most the
// speculative reservation). Where address space is short, the reservation
// halves until it fits, down to `least`.
inline void reserveForUnknownAnswer(Bytes& bytes, std::uint64_t limit, std::uint64_t least) {
  for (std::uint64_t size = std::min(limit, kSpeculativeReserveBytes);; size /= 2) {
    try {
      reserveForAnswer(bytes, size);
      return;
    } catch (const std::bad_alloc&) {
      if (size <= least) throw;
    } catch (const std::length_error&) {
      if (size <= least) throw;
    }
  }
}

// A small answer leaves its generous reservation behind.
inline void settle(Bytes& bytes) {
  if (bytes.size() <= kSettleBytes && bytes.capacity() - bytes.size() > kSettleBytes) bytes.shrink_to_fit();
}

}  // namespace vesk::platform
