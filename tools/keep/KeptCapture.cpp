#include "KeptCapture.h"

#include <algorithm>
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
  std::optional<helper::PrivateDirectory> directory;
  try {
    directory.emplace(settings.temporaryParent, "clipboard-snapshot-keep");
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  const std::string output = helper::outputPathIn(directory->path());
  helper::HelperOutcome outcome;
  try {
    outcome = helper::runHelperInThread(settings.helperPath, helper::helperArguments(settings.request, output),
                                        directory->path(), settings.deadline);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (outcome.ending != helper::HelperOutcome::Ending::exited || outcome.code != 0) return std::nullopt;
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

}  // namespace vesk::keep
