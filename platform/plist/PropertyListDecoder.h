#pragma once

// Reads a record back from a binary property list ("bplist00") written by any
// writer: our encoder, Python's plistlib, libplist or Foundation. The record's
// own `decode(Decoder&)` says what to read; the reader behind it checks the
// file as it goes and never trusts a count, an offset or a reference.

#include <cstdint>
#include <span>

#include "Decoding.h"

namespace vesk::platform {

class PropertyListDecoder {
 public:
  // Raises DecodingError when the bytes are not a property list, or not one
  // that holds a Record; std::bad_alloc when memory runs out.
  template <DecodableRecord Record>
  Record decode(std::span<const std::uint8_t> file) const {
    return decode<Record>(file, nullptr);
  }

  // The same from an image of the file that `loader` fills on demand (see
  // PropertyListBytesLoader); with no loader, `file` is the whole file.
  template <DecodableRecord Record>
  Record decode(std::span<const std::uint8_t> file, PropertyListBytesLoader* loader) const {
    BinaryPropertyListReader reader(file, loader);
    Decoder decoder(reader, reader.topObject(), nullptr, nullptr);
    return Record::decode(decoder);
  }
};

}  // namespace vesk::platform
