#pragma once

// A snapshot file with one item and one representation, made with the test
// builder so that a test can change one leaf, one layout choice or one byte
// and see what the reader makes of it.

#include <functional>

#include "ClipboardSnapshotHelperResponse.h"
#include "PropertyListBuilder.h"

namespace vesk::testing {

using MakeObject = std::function<PropertyListBuilder::Ref(PropertyListBuilder&)>;

struct SnapshotLeaves {
  MakeObject sourceChangeCount = [](PropertyListBuilder& b) { return b.integer(7); };
  MakeObject typeCount = [](PropertyListBuilder& b) { return b.integer(1); };
  MakeObject byteCount = [](PropertyListBuilder& b) { return b.integer(3); };
  MakeObject type = [](PropertyListBuilder& b) { return b.string("public.utf8-plain-text"); };
  // Made last, so that it is the last object before the offset table.
  MakeObject data = [](PropertyListBuilder& b) { return b.data({'a', 'b', 'c'}); };
};

struct SnapshotShape {
  SnapshotLeaves leaves;
  bool utf16Keys = false;        // keys as UTF-16 strings rather than ASCII
  bool reversedEntries = false;  // dictionary entries in the opposite order
};

Bytes snapshotFile(const SnapshotShape& shape, const PropertyListBuilder::Layout& layout = {});

// What snapshotFile gives with the default leaves.
ClipboardSnapshotHelperResponse defaultSnapshotResponse();

}  // namespace vesk::testing
