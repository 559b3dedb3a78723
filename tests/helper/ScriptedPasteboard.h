#pragma once

// An in-memory pasteboard that answers from a script and records every
// request, so that tests can check what the reader asked for, in which order,
// and what it made of the answers. The script can move the change count, or
// lose the service, at any chosen request.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Pasteboard.h"

namespace vesk::testing {

struct ScriptedItem {
  // The answers to the item's successive `types` requests; the last repeats.
  std::vector<std::optional<std::vector<std::string>>> typeLists{std::vector<std::string>{}};
  // The answer for each type; a type missing here has no data (absent).
  std::map<std::string, platform::PasteboardData> data;
};

// An item listing `typesAndData` in order; nullopt data means absent.
ScriptedItem itemOf(const std::vector<std::pair<std::string, std::optional<std::string>>>& typesAndData);

struct PasteboardScript {
  std::int64_t changeCount = 41;
  std::optional<std::vector<ScriptedItem>> items = std::vector<ScriptedItem>{};  // nullopt: answered as absent
  // The pasteboard changes right after the request with this index is answered.
  std::optional<std::size_t> changeAfterRequest;
  // The request with this index raises ClipboardUnavailable instead of answering.
  std::optional<std::size_t> unavailableAtRequest;
  // Answer overBudget for data longer than the budget it is asked under,
  // as a provider that stops early would.
  bool stopsAtBudget = false;
};

// A pasteboard holding `items`, with the default change count.
PasteboardScript scriptOf(std::vector<ScriptedItem> items);

struct PasteboardRequest {
  std::string text;          // "open NAME", "changeCount", "items", "types I", "data I TYPE"
  std::int64_t budget = -1;  // data requests only
};

class ScriptedPasteboardService final : public platform::PasteboardService {
 public:
  explicit ScriptedPasteboardService(PasteboardScript script);
  ~ScriptedPasteboardService() override;

  std::unique_ptr<platform::Pasteboard> pasteboardWithName(const std::string& name) override;

  const std::vector<PasteboardRequest>& requests() const;
  std::vector<std::string> requestTexts() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vesk::testing
