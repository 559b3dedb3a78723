#pragma once

// What the keeper keeps of a clipboard's content: the helper captures it into
// a private directory, and the first item of the snapshot stays in memory,
// decoded, for the keeper to offer again once its owner is gone. A capture
// runs as the helper's own process, watched beside everything else the keeper
// waits on, and is abandoned (the helper killed, its directory removed) as
// soon as it no longer matters.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClipboardOwner.h"
#include "ClipboardSnapshotWire.h"
#include "Deadline.h"
#include "HelperRequest.h"

namespace vesk::keep {

// One content kept: its types in the owner's order, each with its bytes.
class KeptItem {
 public:
  explicit KeptItem(ClipboardSnapshotWire::Item item);

  // The types named in `types` (an owner's SAVE_TARGETS), in the item's own
  // order, sharing this item's bytes; nullopt when that is every type (or
  // none is named), so that the item itself is kept.
  std::optional<KeptItem> only(const std::vector<std::string>& types) const;

  // Whether none of its types is kept.
  bool empty() const { return kept_.empty(); }
  // The item as it was captured, every type, whatever `only` kept of it.
  const ClipboardSnapshotWire::Item& item() const { return *item_; }

  // The types kept, to offer, pointing into the captured item: this must
  // outlive the owner they are given to.
  std::vector<platform::OfferedType> offers() const;

 private:
  KeptItem(std::shared_ptr<const ClipboardSnapshotWire::Item> item, std::vector<std::size_t> kept)
      : item_(std::move(item)), kept_(std::move(kept)) {}

  std::shared_ptr<const ClipboardSnapshotWire::Item> item_;
  // The representations kept, by their place in the item.
  std::vector<std::size_t> kept_;
};

// A capture under way. Destroying it abandons it: a helper still running is
// killed and reaped, and its private directory removed.
class PendingCapture {
 public:
  virtual ~PendingCapture() = default;
  // Readable once the capture may have ended; -1 where there is nothing to
  // wait on (the deadline has passed).
  virtual int descriptor() const = 0;
  // When it is given up if it has not ended.
  virtual platform::Deadline deadline() const = 0;
  // Whether it has ended, without waiting; past its deadline it is ended by
  // force, with nothing captured.
  virtual bool ended() = 0;
  // What it captured, once ended: the first item of the snapshot, or nothing
  // (a failure code, content marked secret included, a helper that failed,
  // died or overran, or no item). Called once. Raises std::bad_alloc when the
  // snapshot does not fit in memory.
  virtual std::optional<KeptItem> result() = 0;
};

struct CaptureSettings {
  std::string helperPath;  // findHelper's
  helper::HelperRequest request;
  // Where the private directory for each run is made.
  std::string temporaryParent;
  // The helper is killed when it has not ended by then.
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(20);
};

// Starts the helper once on the clipboard. A capture that cannot even start
// (no directory, no process) has ended at once with nothing. Any thread may
// start its own; the helper dies with the thread that started it.
std::unique_ptr<PendingCapture> startCapture(const CaptureSettings& settings);

// A capture run to its end: what startCapture's gives. Raises std::bad_alloc
// as result() does.
std::optional<KeptItem> captureKept(const CaptureSettings& settings);

}  // namespace vesk::keep
