#pragma once

// The dump tool's view for machines:
//   {"snapshot": {"sourceChangeCount": N, "items": [{"representations":
//     [{"type": "...", "data": "BASE64"}]}], "typeCount": N, "byteCount": N},
//    "failure": "..."}
// on one line, without spaces. Absent fields are left out, integers are JSON
// numbers over the whole signed 64-bit range, and data is standard base64
// with padding.

#include <ostream>

#include "ClipboardSnapshotHelperResponse.h"

namespace vesk::dump {

// Writes the view and a newline as it goes: base64 in large blocks straight
// to `out`, never the whole document (or one payload's text) in memory.
void writeJsonView(const ClipboardSnapshotHelperResponse& response, std::ostream& out);

// One item alone, as it stands in "items" above, and a newline:
//   {"representations": [{"type": "...", "data": "BASE64"}]}
void writeJsonItem(const ClipboardSnapshotWire::Item& item, std::ostream& out);

}  // namespace vesk::dump
