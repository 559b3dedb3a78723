#pragma once

// Constants of Apple's binary property-list format, version 00, as publicly
// described: an 8-byte header, the objects, an offset table and a 32-byte
// trailer. Each object starts with a marker byte: the high nibble is the kind,
// the low nibble a size (15 means the count follows as an integer object).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk::platform::bplist {

inline constexpr std::string_view kHeader = "bplist00";
inline constexpr std::size_t kTrailerSize = 32;

enum Marker : std::uint8_t {
  kNull = 0x00,
  kFalse = 0x08,
  kTrue = 0x09,
  kFill = 0x0F,
  kInteger = 0x10,  // low nibble n: 2^n bytes, big-endian
  kReal = 0x20,
  kDate = 0x33,
  kData = 0x40,
  kAsciiString = 0x50,
  kUtf16String = 0x60,  // count is in UTF-16 code units, big-endian
  kUid = 0x80,
  kArray = 0xA0,
  kSet = 0xC0,
  kDictionary = 0xD0,  // all key references, then all value references
};

inline constexpr std::uint8_t kExtendedCount = 0x0F;

// Trailer layout, offsets from the start of the trailer.
inline constexpr std::size_t kTrailerOffsetIntSize = 6;
inline constexpr std::size_t kTrailerObjectRefSize = 7;
inline constexpr std::size_t kTrailerNumObjects = 8;
inline constexpr std::size_t kTrailerTopObject = 16;
inline constexpr std::size_t kTrailerOffsetTableOffset = 24;

}  // namespace vesk::platform::bplist
