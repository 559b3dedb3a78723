/*
 * Builds the bytes of a snapshot property list with one item and one representation, and the
 * response that its default form must decode to. snapshotFile reserves the containers, makes the
 * keys and then the leaves, and at the end fills the containers with references to them. A test
 * can therefore swap a leaf, the key encoding, the entry order or the layout and leave the rest
 * alone. If a default leaf changes, defaultSnapshotResponse must change with it.
 */
#include "SnapshotFileShapes.h"

#include <algorithm>

#include "plist/Utf8.h"

namespace vesk::testing {

Bytes snapshotFile(const SnapshotShape& shape, const PropertyListBuilder::Layout& layout) {
  using Ref = PropertyListBuilder::Ref;
  PropertyListBuilder b;
  // Containers are reserved ahead of the leaves so that data, made last, stays the last object. A
  // dictionary made from finished parts would come after it.
  const Ref root = b.placeholder();
  const Ref snapshot = b.placeholder();
  const Ref items = b.placeholder();
  const Ref item = b.placeholder();
  const Ref representations = b.placeholder();
  const Ref representation = b.placeholder();
  const auto key = [&](std::string_view name) {
    return shape.utf16Keys ? b.utf16(*platform::utf16FromUtf8(name)) : b.ascii(name);
  };
  // Reverses its own copy of the list. The dictionaries with a single entry do not pass through
  // here, as they have no order to change.
  const auto entries = [&](std::vector<std::pair<Ref, Ref>> list) {
    if (shape.reversedEntries) std::reverse(list.begin(), list.end());
    return list;
  };
  const Ref snapshotKey = key("snapshot");
  const Ref sourceChangeCountKey = key("sourceChangeCount");
  const Ref itemsKey = key("items");
  const Ref typeCountKey = key("typeCount");
  const Ref byteCountKey = key("byteCount");
  const Ref representationsKey = key("representations");
  const Ref typeKey = key("type");
  const Ref dataKey = key("data");
  const Ref sourceChangeCount = shape.leaves.sourceChangeCount(b);
  const Ref typeCount = shape.leaves.typeCount(b);
  const Ref byteCount = shape.leaves.byteCount(b);
  const Ref type = shape.leaves.type(b);
  const Ref data = shape.leaves.data(b);

  b.fillDictionary(root, {{snapshotKey, snapshot}});
  b.fillDictionary(snapshot, entries({{sourceChangeCountKey, sourceChangeCount},
                                      {itemsKey, items},
                                      {typeCountKey, typeCount},
                                      {byteCountKey, byteCount}}));
  b.fillArray(items, {item});
  b.fillDictionary(item, {{representationsKey, representations}});
  b.fillArray(representations, {representation});
  b.fillDictionary(representation, entries({{typeKey, type}, {dataKey, data}}));
  return b.build(root, layout);
}

ClipboardSnapshotHelperResponse defaultSnapshotResponse() {
  ClipboardSnapshotWire snapshot;
  snapshot.sourceChangeCount = 7;
  snapshot.items = {{{{"public.utf8-plain-text", {'a', 'b', 'c'}}}}};
  snapshot.typeCount = 1;
  snapshot.byteCount = 3;
  return {snapshot, std::nullopt};
}

}  // namespace vesk::testing
