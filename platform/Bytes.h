#pragma once

#include <cstdint>
#include <vector>

namespace vesk {

// Raw payload bytes, kept exactly as the clipboard owner sent them.
using Bytes = std::vector<std::uint8_t>;

}  // namespace vesk
