#pragma once

// A read-only view of the byte layout of a binary property list, for the
// tests that check the choices plistlib cannot see: integer widths, string
// encodings, count headers, offset and reference sizes. It follows the public
// format description on its own and shares no code with the encoder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Bytes.h"

namespace vesk::testing {

struct LayoutObject {
  std::uint8_t marker = 0;  // the first byte: kind in the high nibble
  std::uint64_t count = 0;  // elements, entries, bytes or UTF-16 units; integers: payload bytes
  Bytes header;             // marker plus the extended count integer, if any
  Bytes payload;            // integer bytes, string or data bytes, or the references
};

struct Layout {
  unsigned offsetSize = 0;
  unsigned referenceSize = 0;
  std::uint64_t topObject = 0;
  std::vector<std::uint64_t> offsets;
  std::vector<LayoutObject> objects;

  // The string object whose text (ASCII bytes, or UTF-16BE units widened to
  // char16_t) equals the given one; throws when there is none.
  const LayoutObject& asciiString(const std::string& text) const;
  const LayoutObject& utf16String(const std::u16string& text) const;
  std::vector<const LayoutObject*> ofKind(std::uint8_t kindNibble) const;
};

// Throws std::runtime_error when the header, trailer or an object is malformed.
Layout readLayout(const Bytes& file);

// The narrowest width, 1 to 8 bytes, that holds `value`.
unsigned narrowestWidth(std::uint64_t value);

}  // namespace vesk::testing
