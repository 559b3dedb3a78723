/*
 * Plays back a script as a pasteboard service. The service, the pasteboard it opens and the item
 * handles share one state, so a request made through any of them lands in the same log and counts
 * toward the same script indexes. Each request calls begin, which logs it and may throw, then
 * works out its answer, then calls answered, which applies a scheduled change. That order lets a
 * change fall exactly between two requests.
 */
#include "ScriptedPasteboard.h"

#include <algorithm>

namespace vesk::testing {

ScriptedItem itemOf(const std::vector<std::pair<std::string, std::optional<std::string>>>& typesAndData) {
  ScriptedItem item;
  std::vector<std::string> types;
  for (const auto& [type, data] : typesAndData) {
    types.push_back(type);
    // A nullopt stays in the type list but gets no data entry, so asking for it finds nothing. For
    // a type listed twice emplace keeps the first data, while the list keeps both names.
    if (data) item.data.emplace(type, platform::PasteboardData::present(Bytes(data->begin(), data->end())));
  }
  item.typeLists = {types};
  return item;
}

PasteboardScript scriptOf(std::vector<ScriptedItem> items) {
  PasteboardScript script;
  script.items = std::move(items);
  return script;
}

// Shared by the service, its pasteboard and its items, which the reader may
// hold in any order.
struct ScriptedPasteboardService::State {
  PasteboardScript script;
  std::vector<PasteboardRequest> log;
  std::vector<std::size_t> typeRequests;  // per item, how many `types` were answered
  bool changePending = false;

  // Every request passes here first: it is logged, and may fail or be
  // followed by a change.
  void begin(std::string text, std::int64_t budget = -1) {
    // The index is taken before the push, so the first request is 0. Logging comes before the
    // throw, so a lost request is still the last one in the log.
    const std::size_t index = log.size();
    log.push_back({std::move(text), budget});
    if (script.unavailableAtRequest == index) throw platform::ClipboardUnavailable("scripted loss of the service");
    // An unset optional compares unequal to any index, so no change is scheduled by default.
    changePending = script.changeAfterRequest == index;
  }
  void answered() {
    // Moves the count in the state's own copy of the script; the test's script is untouched and
    // can be replayed.
    if (changePending) ++script.changeCount;
    changePending = false;
  }
};

namespace {

using State = ScriptedPasteboardService::State;

class ScriptedItemHandle final : public platform::PasteboardItem {
 public:
  ScriptedItemHandle(std::shared_ptr<State> state, std::size_t index) : state_(std::move(state)), index_(index) {}

  std::optional<std::vector<std::string>> types() override {
    state_->begin("types " + std::to_string(index_));
    const ScriptedItem& item = (*state_->script.items)[index_];
    std::size_t& asked = state_->typeRequests[index_];
    // With two lists the requests get list 0, then 1, then 1 again. An item needs at least one
    // list, since size() - 1 would wrap on an empty vector.
    const auto answer = item.typeLists[std::min(asked, item.typeLists.size() - 1)];
    ++asked;
    state_->answered();
    return answer;
  }

  platform::PasteboardData dataForType(const std::string& type, std::int64_t budget) override {
    state_->begin("data " + std::to_string(index_) + " " + type, budget);
    const ScriptedItem& item = (*state_->script.items)[index_];
    platform::PasteboardData answer;
    if (const auto found = item.data.find(type); found != item.data.end()) answer = found->second;
    // Only data strictly longer than the budget is withheld: six bytes under a budget of 6 still
    // come back whole.
    if (state_->script.stopsAtBudget && answer.status == platform::PasteboardData::Status::present &&
        answer.bytes.size() > static_cast<std::uint64_t>(budget)) {
      answer = platform::PasteboardData::overBudget();
    }
    state_->answered();
    return answer;
  }

 private:
  std::shared_ptr<State> state_;
  std::size_t index_;
};

class ScriptedPasteboard final : public platform::Pasteboard {
 public:
  explicit ScriptedPasteboard(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::int64_t changeCount() override {
    state_->begin("changeCount");
    // Copied before answered runs, so a change scheduled on this very request shows only in the
    // next count: 41 now, 42 later.
    const std::int64_t count = state_->script.changeCount;
    state_->answered();
    return count;
  }

  std::optional<std::vector<std::shared_ptr<platform::PasteboardItem>>> pasteboardItems() override {
    state_->begin("items");
    state_->answered();
    if (!state_->script.items) return std::nullopt;
    std::vector<std::shared_ptr<platform::PasteboardItem>> handles;
    for (std::size_t i = 0; i < state_->script.items->size(); ++i) {
      handles.push_back(std::make_shared<ScriptedItemHandle>(state_, i));
    }
    return handles;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

ScriptedPasteboardService::ScriptedPasteboardService(PasteboardScript script) : state_(std::make_shared<State>()) {
  state_->script = std::move(script);
  // One counter per item, indexed by the handles; there are none when the script answers the item
  // list as absent.
  state_->typeRequests.assign(state_->script.items ? state_->script.items->size() : 0, 0);
}

ScriptedPasteboardService::~ScriptedPasteboardService() = default;

std::unique_ptr<platform::Pasteboard> ScriptedPasteboardService::pasteboardWithName(const std::string& name) {
  state_->begin("open " + name);
  state_->answered();
  return std::make_unique<ScriptedPasteboard>(state_);
}

const std::vector<PasteboardRequest>& ScriptedPasteboardService::requests() const { return state_->log; }

std::vector<std::string> ScriptedPasteboardService::requestTexts() const {
  std::vector<std::string> texts;
  for (const PasteboardRequest& request : state_->log) texts.push_back(request.text);
  return texts;
}

}  // namespace vesk::testing
