/*
 * Decodes a snapshot file twice, once from memory and once through an image that loads it from
 * disk in blocks, and folds both results into one JSON value to compare with a test's expected
 * outcome. Files to decode are built here from JSON text.
 */
#include "DecodingTestSupport.h"

#include <fcntl.h>

#include "ClipboardSnapshotFile.h"
#include "plist/PropertyListDecoder.h"
#include "PlistOracle.h"
#include "posix/FileDescriptor.h"
#include "SnapshotFileImage.h"
#include "TemporaryDirectory.h"

namespace vesk::testing {

nlohmann::json responseOutcome(const nlohmann::json& oracleForm) { return {{"response", oracleForm}}; }

nlohmann::json errorOutcome(const std::string& kind, const std::string& path) {
  return {{"error", kind}, {"path", path}};
}

namespace {

// Only a DecodingError becomes an outcome; any other exception passes through to the calling test.
template <typename Decode>
nlohmann::json outcomeOf(Decode decode) {
  try {
    return responseOutcome(oracleJson(decode()));
  } catch (const platform::DecodingError& error) {
    nlohmann::json outcome = errorOutcome(std::string(platform::kindName(error.kind())), error.codingPath());
    outcome["reason"] = error.reason();
    return outcome;
  }
}

}  // namespace

nlohmann::json decodeOutcome(const Bytes& file) {
  nlohmann::json inMemory = outcomeOf([&] { return decodeClipboardSnapshot(file); });
  // The same file read from disk in tiny blocks, loaded only as the reader
  // reaches them, must give exactly the same outcome.
  TemporaryDirectory directory;
  const std::string path = directory / "snapshot.plist";
  writeFile(path, std::string(file.begin(), file.end()));
  const platform::FileDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const nlohmann::json fromFile = outcomeOf([&] {
    // The image is gone before oracleJson reads the response, so the response must not point into
    // its bytes.
    SnapshotFileImage image(descriptor.get(), file.size(), path, 0, 7);
    return platform::PropertyListDecoder().decode<ClipboardSnapshotHelperResponse>(image.bytes(), &image);
  });
  // Neither key occurs in an expected outcome, so a disagreement fails the comparison and shows
  // both sides.
  if (fromFile != inMemory) return {{"inMemory", inMemory}, {"fromFileInBlocks", fromFile}};
  // The reason takes part in the comparison above, but tests state only kind and path.
  inMemory.erase("reason");
  return inMemory;
}

Bytes fileFromJson(std::string_view json, const PropertyListBuilder::Layout& layout) {
  PropertyListBuilder builder;
  const auto top = builder.fromJson(orderedJson(json));
  return builder.build(top, layout);
}

}  // namespace vesk::testing
