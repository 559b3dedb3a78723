#pragma once

// Large buffers here are filled once, front to back, at memory speed, where
// taking fresh pages 4 KiB at a time costs more than the copy itself. Asking
// for transparent huge pages over such a buffer takes most of that cost away.
// It is advice only: where the system refuses it nothing changes.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace vesk::platform {

inline void adviseHugePages(const void* start, std::size_t size) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (size < 8 * kHugePage) return;  // too small to be worth a system call
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t from = (address + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = (address + size) & ~(kHugePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace vesk::platform
