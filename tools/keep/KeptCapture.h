#pragma once

// What the keeper keeps of a clipboard's content: the helper captures it into
// a private directory, and the first item of the snapshot stays in memory,
// decoded, for the keeper to offer again once its owner is gone.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ClipboardOwner.h"
#include "ClipboardSnapshotWire.h"
#include "HelperRequest.h"

namespace vesk::keep {

// One content kept: its types in the owner's order, each with its bytes.
class KeptItem {
 public:
  explicit KeptItem(ClipboardSnapshotWire::Item item) : item_(std::move(item)) {}

  // Keeps only the types named in `types` (an owner's SAVE_TARGETS), in the
  // item's own order; none named keeps every one.
  void keepOnly(const std::vector<std::string>& types);

  bool empty() const { return item_.representations.empty(); }

  // The types to offer, pointing into this item: it must outlive the owner
  // they are given to, and stay where it is.
  std::vector<platform::OfferedType> offers() const;

 private:
  ClipboardSnapshotWire::Item item_;
};

struct CaptureSettings {
  std::string helperPath;  // findHelper's
  helper::HelperRequest request;
  // Where the private directory for each run is made.
  std::string temporaryParent;
  // The helper is killed when it has not ended by then.
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(20);
};

// Runs the helper once on the clipboard and gives back the first item of its
// snapshot; nothing when the helper gives a failure code (content marked
// secret included), fails, dies or overruns, or the clipboard holds no item.
// Safe to run from several threads at once. Raises std::bad_alloc when the
// snapshot does not fit in memory.
std::optional<KeptItem> captureKept(const CaptureSettings& settings);

}  // namespace vesk::keep
