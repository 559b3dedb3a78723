#include "KeptCapture.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "ClipboardSnapshotFile.h"
#include "HelperRun.h"
#include "PrivateDirectory.h"

namespace vesk::keep {

void KeptItem::keepOnly(const std::vector<std::string>& types) {
  if (types.empty()) return;
  std::erase_if(item_.representations, [&](const ClipboardSnapshotWire::Item::Representation& representation) {
    return std::find(types.begin(), types.end(), representation.type) == types.end();
  });
}

std::vector<platform::OfferedType> KeptItem::offers() const {
  std::vector<platform::OfferedType> offers;
  offers.reserve(item_.representations.size());
  for (const auto& representation : item_.representations) {
    offers.push_back({representation.type, representation.data});
  }
  return offers;
}

std::optional<KeptItem> captureKept(const CaptureSettings& settings) {
  std::optional<save::PrivateDirectory> directory;
  try {
    directory.emplace(settings.temporaryParent, "clipboard-snapshot-keep");
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  const std::string output = directory->path() + "/snapshot.plist";
  save::HelperOutcome outcome;
  try {
    outcome =
        save::runHelperInThread(settings.helper,
                                {"--pasteboard-name", settings.pasteboardName, "--maximum-items", settings.maximumItems,
                                 "--maximum-types", settings.maximumTypes, "--maximum-bytes", settings.maximumBytes,
                                 "--unreadable-types", "omit", "--sensitive-content", "refuse", "--output", output},
                                directory->path(), settings.deadline);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (outcome.ending != save::HelperOutcome::Ending::exited || outcome.code != 0) return std::nullopt;
  // Decoded straight from the file, which is then removed: the content is
  // held once, in the records that are kept.
  ClipboardSnapshotHelperResponse response;
  try {
    response = readClipboardSnapshotFile(output);
  } catch (const ClipboardSnapshotFileError&) {
    return std::nullopt;
  } catch (const platform::DecodingError&) {
    return std::nullopt;
  }
  directory->remove();
  if (!response.snapshot || response.snapshot->items.empty()) return std::nullopt;
  KeptItem kept(std::move(response.snapshot->items.front()));
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::string temporaryParent() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

}  // namespace vesk::keep
