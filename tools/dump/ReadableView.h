#pragma once

// The dump tool's view for people: per item and representation the type, the
// size and a short preview, then the counts the snapshot carries.

#include <ostream>

#include "ClipboardSnapshotHelperResponse.h"

namespace vesk::dump {

void writeReadableView(const ClipboardSnapshotHelperResponse& response, std::ostream& out);

}  // namespace vesk::dump
