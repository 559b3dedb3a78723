#pragma once

// The dump tool's view for machines:
//   {"snapshot": {"sourceChangeCount": N, "items": [{"representations":
//     [{"type": "...", "data": "BASE64"}]}], "typeCount": N, "byteCount": N},
//    "failure": "..."}
// Absent fields are left out, integers are JSON numbers over the whole signed
// 64-bit range, and data is standard base64 with padding.

#include <nlohmann/json.hpp>
#include <string>

#include "Bytes.h"
#include "ClipboardSnapshotHelperResponse.h"

namespace vesk::dump {

nlohmann::ordered_json jsonView(const ClipboardSnapshotHelperResponse& response);

// Standard base64 (RFC 4648, section 4) with padding.
std::string base64(const Bytes& bytes);

}  // namespace vesk::dump
