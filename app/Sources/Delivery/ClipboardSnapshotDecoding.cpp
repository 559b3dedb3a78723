// How each record reads itself back: one keyed view, the fields in the order
// they are declared, each finished (nested records and arrays included)
// before the next is read. The first error ends the decode and reaches the
// caller as the decoder raised it; a record is built only from a complete set
// of fields. Nothing is checked between fields: the counts, the failure code
// and the choice between snapshot and failure are the writer's business.

#include "ClipboardSnapshotHelperResponse.h"
#include "ClipboardSnapshotWire.h"

namespace vesk {

ClipboardSnapshotWire::Item::Representation ClipboardSnapshotWire::Item::Representation::decode(
    platform::Decoder& decoder) {
  auto container = decoder.container<CodingKeys>();
  Representation representation;
  representation.type = container.decode<std::string>(CodingKeys::type);
  representation.data = container.decode<Bytes>(CodingKeys::data);
  return representation;
}

ClipboardSnapshotWire::Item ClipboardSnapshotWire::Item::decode(platform::Decoder& decoder) {
  auto container = decoder.container<CodingKeys>();
  Item item;
  item.representations = container.decode<std::vector<Representation>>(CodingKeys::representations);
  return item;
}

ClipboardSnapshotWire ClipboardSnapshotWire::decode(platform::Decoder& decoder) {
  auto container = decoder.container<CodingKeys>();
  ClipboardSnapshotWire snapshot;
  snapshot.sourceChangeCount = container.decode<std::int64_t>(CodingKeys::sourceChangeCount);
  snapshot.items = container.decode<std::vector<Item>>(CodingKeys::items);
  snapshot.typeCount = container.decode<std::int64_t>(CodingKeys::typeCount);
  snapshot.byteCount = container.decode<std::int64_t>(CodingKeys::byteCount);
  return snapshot;
}

ClipboardSnapshotHelperResponse ClipboardSnapshotHelperResponse::decode(platform::Decoder& decoder) {
  auto container = decoder.container<CodingKeys>();
  ClipboardSnapshotHelperResponse response;
  response.snapshot = container.decodeIfPresent<ClipboardSnapshotWire>(CodingKeys::snapshot);
  response.failure = container.decodeIfPresent<std::string>(CodingKeys::failure);
  return response;
}

}  // namespace vesk
