#pragma once

// What the decoding tests share: decoding a file and describing the outcome
// as JSON (the response in the oracle's form, or the error's kind and path),
// so that a table row can state the expected outcome in one line.

#include <nlohmann/json.hpp>
#include <string>

#include "Bytes.h"
#include "PropertyListBuilder.h"

namespace vesk::testing {

// {"response": <oracle JSON>} or {"error": "<kind>", "path": "<coding path>"}.
nlohmann::json decodeOutcome(const Bytes& file);

// The file for a JSON value, laid out as our builder does by default.
Bytes fileFromJson(std::string_view json, const PropertyListBuilder::Layout& layout = {});

nlohmann::json responseOutcome(const nlohmann::json& oracleForm);
nlohmann::json errorOutcome(const std::string& kind, const std::string& path);

}  // namespace vesk::testing
