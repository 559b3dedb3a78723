#pragma once

// The bytes the scripted owner serves for "pattern" and "incr" targets, made
// on the fly so that neither side ever has to hold a large payload to check
// it. The sequence does not repeat within a chunk, so that a chunk taken in
// twice, out of order or at a wrong offset shows up as a difference.

#include <cstdint>
#include <vector>

namespace vesk::testing {

inline std::uint8_t patternByte(std::uint64_t index) {
  const std::uint64_t mixed = index * 0x9E3779B97F4A7C15ull;
  return static_cast<std::uint8_t>((mixed >> 56) ^ index);
}

inline std::vector<std::uint8_t> patternBytes(std::uint64_t offset, std::uint64_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::uint64_t i = 0; i < length; ++i) bytes[i] = patternByte(offset + i);
  return bytes;
}

}  // namespace vesk::testing
