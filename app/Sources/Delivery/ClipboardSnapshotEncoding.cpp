// How each record writes itself: one dictionary, fields in declaration order,
// absent optional fields left out entirely.

#include "ClipboardSnapshotHelperResponse.h"
#include "ClipboardSnapshotWire.h"

namespace vesk {

// Empty data is still written under its key, so a type captured with no bytes differs from one
// left out.
void ClipboardSnapshotWire::Item::Representation::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<CodingKeys>();
  container.encode(type, CodingKeys::type);
  container.encode(data, CodingKeys::data);
}

void ClipboardSnapshotWire::Item::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<CodingKeys>();
  container.encode(representations, CodingKeys::representations);
}

// decode reads these same four keys as required ones, so a field dropped here would leave a file
// it cannot read back.
void ClipboardSnapshotWire::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<CodingKeys>();
  container.encode(sourceChangeCount, CodingKeys::sourceChangeCount);
  container.encode(items, CodingKeys::items);
  container.encode(typeCount, CodingKeys::typeCount);
  container.encode(byteCount, CodingKeys::byteCount);
}

// Nothing here enforces that just one field is set; readSnapshot fills one and leaves the other
// empty.
void ClipboardSnapshotHelperResponse::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<CodingKeys>();
  container.encodeIfPresent(snapshot, CodingKeys::snapshot);
  container.encodeIfPresent(failure, CodingKeys::failure);
}

}  // namespace vesk
