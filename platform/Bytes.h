#pragma once

// The record headers that need C++20 all include this one.
#if __cplusplus < 202002L
#error "the clipboard snapshot record headers need C++20 (-std=c++20 or later)"
#endif

#include <cstdint>
#include <vector>

namespace vesk {

// Raw payload bytes, kept exactly as the clipboard owner sent them.
using Bytes = std::vector<std::uint8_t>;

}  // namespace vesk
