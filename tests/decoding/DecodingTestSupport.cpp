#include "DecodingTestSupport.h"

#include "ClipboardSnapshotFile.h"
#include "PlistOracle.h"

namespace vesk::testing {

nlohmann::json responseOutcome(const nlohmann::json& oracleForm) { return {{"response", oracleForm}}; }

nlohmann::json errorOutcome(const std::string& kind, const std::string& path) {
  return {{"error", kind}, {"path", path}};
}

nlohmann::json decodeOutcome(const Bytes& file) {
  try {
    return responseOutcome(oracleJson(decodeClipboardSnapshot(file)));
  } catch (const platform::DecodingError& error) {
    return errorOutcome(std::string(platform::kindName(error.kind())), error.codingPath());
  }
}

Bytes fileFromJson(std::string_view json, const PropertyListBuilder::Layout& layout) {
  PropertyListBuilder builder;
  const auto top = builder.fromJson(orderedJson(json));
  return builder.build(top, layout);
}

}  // namespace vesk::testing
