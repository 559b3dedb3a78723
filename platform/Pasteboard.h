#pragma once

// Reading a clipboard: the five pasteboard operations the snapshot reader
// needs, as an interface, so that the reader runs alike against every backend
// (X11, Wayland) and against a scripted pasteboard in the tests. Owning one is
// the other direction, in ClipboardOwner.h.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "ClipboardUnavailable.h"
#include "Deadline.h"

namespace vesk::platform {

// What dataForType gives back.
struct PasteboardData {
  enum class Status {
    present,     // `bytes` holds the data, possibly empty
    absent,      // the item provides no data for that type (the owner refused it)
    unanswered,  // no answer came in time: the owner stalled, or the run's deadline passed
    overBudget,  // the data is known to be longer than the budget it was asked under;
                 // the provider stopped fetching and `bytes` is empty
  };
  Status status = Status::absent;
  Bytes bytes;

  static PasteboardData present(Bytes data) { return {Status::present, std::move(data)}; }
  static PasteboardData absent() { return {Status::absent, {}}; }
  static PasteboardData unanswered() { return {Status::unanswered, {}}; }
  static PasteboardData overBudget() { return {Status::overBudget, {}}; }
};

// An item's types in order, repeats kept. Equal names may share one string,
// so a list that repeats a long name many times holds it once.
class PasteboardTypeList {
 public:
  PasteboardTypeList() = default;
  // A plain list: every entry its own string.
  PasteboardTypeList(const std::vector<std::string>& names) {  // NOLINT(google-explicit-constructor)
    names_.reserve(names.size());
    for (const std::string& name : names) names_.push_back(std::make_shared<const std::string>(name));
  }

  void push_back(std::shared_ptr<const std::string> name) { names_.push_back(std::move(name)); }
  void reserve(std::size_t count) { names_.reserve(count); }
  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  const std::string& operator[](std::size_t index) const { return *names_[index]; }

 private:
  std::vector<std::shared_ptr<const std::string>> names_;
};

class PasteboardItem {
 public:
  virtual ~PasteboardItem() = default;

  // The item's type identifiers in the item's order; nullopt counts as none.
  virtual std::optional<std::vector<std::string>> types() = 0;

  // How many entries `types` would list, for the counting pass. A provider
  // that can count without naming its types overrides this, so that names are
  // built only for lists the type limit lets through.
  virtual std::int64_t countTypes() {
    return static_cast<std::int64_t>(types().value_or(std::vector<std::string>{}).size());
  }

  // The same list as `types`, for the capture pass. A provider whose lists
  // can repeat long names overrides this to share them, so that the list
  // costs a pointer per entry and one string per distinct name.
  virtual std::optional<PasteboardTypeList> typeList() {
    auto listed = types();
    if (!listed) return std::nullopt;
    return PasteboardTypeList(*listed);
  }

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

// The clipboard service of this session's desktop (see SessionProbe.h).
// Every wait of it, connecting included, ends by `deadline` as if its own
// timeout had passed. Raises ClipboardUnavailable from pasteboardWithName
// when no display can be reached by then.
std::unique_ptr<PasteboardService> makeSystemPasteboardService(Deadline deadline);

}  // namespace vesk::platform
