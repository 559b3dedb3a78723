#pragma once

// The dump tool's view for people: per item and representation the type, the
// size and a short preview, then the counts the snapshot carries. The
// response holds a snapshot, a failure code or both.

#include <cstddef>
#include <optional>
#include <ostream>

#include "ClipboardSnapshotHelperResponse.h"

namespace vesk::dump {

// With `onlyItem`, the snapshot's other items are left out (the one shown
// keeps its number).
void writeReadableView(const ClipboardSnapshotHelperResponse& response, std::ostream& out,
                       std::optional<std::size_t> onlyItem = std::nullopt);

}  // namespace vesk::dump
