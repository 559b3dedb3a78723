#pragma once

// Python's plistlib as an independent oracle for our property-list files.
// Values travel as JSON; a data object is {"$data": "<hex>"}.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Bytes.h"
#include "ClipboardSnapshotHelperResponse.h"

namespace vesk::testing {

// What plistlib reads from the file; throws when plistlib refuses it.
nlohmann::json loadWithPlistlib(const std::string& path);
nlohmann::json loadWithPlistlib(const Bytes& content);
// Many files in one run of the interpreter, values in the same order.
std::vector<nlohmann::json> loadAllWithPlistlib(const std::vector<Bytes>& contents);

// What plistlib writes for `value` as a binary property list.
Bytes writeWithPlistlib(const nlohmann::json& value, bool sortKeys = false);

// The JSON form plistlib gives for a response written by us.
nlohmann::json oracleJson(const ClipboardSnapshotHelperResponse& response);
nlohmann::json oracleData(const Bytes& bytes);

}  // namespace vesk::testing
