#pragma once

// Writes a record as a binary property list ("bplist00"), the whole file in one
// buffer. Equal strings (keys, repeated type names) are stored once; integers
// take the narrowest width the format allows; offsets and object references are
// as narrow as the file permits.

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
};

}  // namespace vesk::platform
