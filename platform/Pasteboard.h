#pragma once

// The five pasteboard operations the snapshot reader needs, as an interface so
// that the reader can run against the real X11 service or a scripted one.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bytes.h"

namespace vesk::platform {

// Raised by any operation when the pasteboard service cannot be reached or the
// connection to it is lost. The reader turns it into the "unavailable" failure.
class PasteboardUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What dataForType gives back.
struct PasteboardData {
  enum class Status {
    present,     // `bytes` holds the data, possibly empty
    absent,      // the item provides no data for that type
    overBudget,  // the data is known to be longer than the budget it was asked under;
                 // the provider stopped fetching and `bytes` is empty
  };
  Status status = Status::absent;
  Bytes bytes;

  static PasteboardData present(Bytes data) { return {Status::present, std::move(data)}; }
  static PasteboardData absent() { return {Status::absent, {}}; }
  static PasteboardData overBudget() { return {Status::overBudget, {}}; }
};

class PasteboardItem {
 public:
  virtual ~PasteboardItem() = default;

  // The item's type identifiers in the item's order; nullopt counts as none.
  virtual std::optional<std::vector<std::string>> types() = 0;

  // The item's data for one of its types. `budget` (never negative) is how many
  // bytes the caller can still accept: a provider may stop early and answer
  // overBudget once it knows the data is longer, so that an oversized payload is
  // never held whole. A provider that cannot tell may always fetch everything.
  virtual PasteboardData dataForType(const std::string& type, std::int64_t budget) = 0;
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Differs between two readings whenever the contents changed in between.
  virtual std::int64_t changeCount() = 0;

  // The items in pasteboard order; nullopt counts as none.
  virtual std::optional<std::vector<std::shared_ptr<PasteboardItem>>> pasteboardItems() = 0;
};

class PasteboardService {
 public:
  virtual ~PasteboardService() = default;

  // A handle for every name; a name nobody carries is an empty pasteboard.
  virtual std::unique_ptr<Pasteboard> pasteboardWithName(const std::string& name) = 0;
};

// The clipboard service of this session's desktop. Raises PasteboardUnavailable
// from pasteboardWithName when no display can be reached.
std::unique_ptr<PasteboardService> makeSystemPasteboardService();

}  // namespace vesk::platform
