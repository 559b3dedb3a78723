#pragma once

// Writes a record as a binary property list ("bplist00"), the whole file in one
// buffer or in pieces that reference the record's large payloads. Equal strings (keys, repeated type names) are stored
// once; integers take the narrowest width the format allows; offsets and object references are as narrow as the file
// permits.

#include "Encoding.h"

namespace vesk::platform {

class PropertyListEncoder {
 public:
  // Raises EncodingError when a value cannot be represented (text that is not
  // valid UTF-8) and std::bad_alloc when memory runs out.
  template <EncodableRecord Record>
  Bytes encode(const Record& value) const {
    PropertyListObjectTable table;
    const std::uint32_t root = table.placeholder();
    Encoder encoder(table, root, nullptr);
    value.encode(encoder);
    return table.serialize(root);
  }

  // The same file as pieces to be written one after another (for example
  // with writev), the large data objects not copied but referenced in
  // `value`, which must outlive the result.
  template <EncodableRecord Record>
  EncodedPropertyList encodeInPieces(const Record& value) const {
    PropertyListObjectTable table;
    const std::uint32_t root = table.placeholder();
    Encoder encoder(table, root, nullptr);
    value.encode(encoder);
    return table.serialize(root, true);
  }
};

}  // namespace vesk::platform
