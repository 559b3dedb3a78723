// The keeper's rules, one script of changes at a time, against a watcher and
// owners that do what the script says and record what the keeper did.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SelectionKeeper.h"
#include "X11HelperFixture.h"

namespace vesk::keep {
namespace {

using platform::ClipboardChange;
using Kind = ClipboardChange::Kind;

// What the keeper did, in the order it did it.
struct Record {
  int captures = 0;
  // Each acquire: the types offered in order, with their bytes.
  std::vector<std::vector<std::pair<std::string, std::string>>> acquired;
  std::vector<std::pair<std::uint64_t, bool>> answers;
  int skips = 0;
};

// One scripted step: a change the watcher reports, and `ours` when it is the
// keeper's own taking, which only skipChangesUntilNow makes go away.
struct Step {
  ClipboardChange change;
  bool ours = false;
};

class ScriptedWatcher final : public platform::ClipboardWatcher {
 public:
  ScriptedWatcher(std::deque<Step> script, bool ownedAtStart, Record& record, int endWriter)
      : script_(std::move(script)), ownedAtStart_(ownedAtStart), record_(record), endWriter_(endWriter) {
    EXPECT_EQ(::pipe(pipe_), 0);
    // Readable until the script is over: the keeper always has a step to take.
    EXPECT_EQ(::write(pipe_[1], "x", 1), 1);
  }
  ~ScriptedWatcher() override {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  int descriptor() const override { return pipe_[0]; }
  // One step per call, so that every rule meets the serving in between.
  std::vector<ClipboardChange> takeChanges() override {
    if (script_.empty()) {
      if (!ended_) {
        char byte = 0;
        EXPECT_EQ(::read(pipe_[0], &byte, 1), 1);
        EXPECT_EQ(::write(endWriter_, "x", 1), 1);
        ended_ = true;
      }
      return {};
    }
    Step step = std::move(script_.front());
    script_.pop_front();
    EXPECT_FALSE(step.ours) << "the keeper's own taking reached it";
    return {step.change};
  }
  void skipChangesUntilNow() override {
    ++record_.skips;
    while (!script_.empty() && script_.front().ours) script_.pop_front();
  }
  bool owned() override { return ownedAtStart_; }
  platform::ManagerRole becomeClipboardManager() override { return platform::ManagerRole::taken; }
  void answerSave(std::uint64_t request, bool kept) override { record_.answers.emplace_back(request, kept); }

 private:
  std::deque<Step> script_;
  bool ownedAtStart_;
  Record& record_;
  int endWriter_;
  int pipe_[2] = {-1, -1};
  bool ended_ = false;
};

class RecordingOwner final : public platform::ClipboardOwner {
 public:
  RecordingOwner(Record& record, bool losesAtOnce) : record_(record), losesAtOnce_(losesAtOnce) {}
  std::optional<std::string> whyNotOfferable(std::string_view type) const override {
    if (type == "refused") return "refused is not offerable";
    return std::nullopt;
  }
  void acquire(std::vector<platform::OfferedType> types) override {
    auto& offered = record_.acquired.emplace_back();
    for (const auto& type : types) {
      offered.emplace_back(type.type, std::string(type.data.begin(), type.data.end()));
    }
  }
  void clear() override { ADD_FAILURE() << "the keeper cleared the clipboard"; }
  Ending serve(int stopDescriptor) override {
    if (losesAtOnce_) {
      losesAtOnce_ = false;
      return Ending::lost;
    }
    pollfd stop{stopDescriptor, POLLIN, 0};
    EXPECT_EQ(::poll(&stop, 1, -1), 1);
    return Ending::stopped;
  }

 private:
  Record& record_;
  bool losesAtOnce_;
};

ClipboardSnapshotWire::Item itemOf(const std::vector<std::pair<std::string, std::string>>& types) {
  ClipboardSnapshotWire::Item item;
  for (const auto& [type, text] : types) item.representations.push_back({type, Bytes(text.begin(), text.end())});
  return item;
}

const std::vector<std::pair<std::string, std::string>> kFirst{
    {"text/plain", "first"}, {"text/html", "<b>first</b>"}, {"image/png", std::string("\x89PNG\0\1", 6)}};
const std::vector<std::pair<std::string, std::string>> kSecond{{"text/plain", "second"}};

ClipboardChange change(Kind kind, std::vector<std::string> types = {}, std::uint64_t request = 0) {
  return {kind, std::move(types), request};
}

struct KeeperCase {
  std::string name;
  std::vector<Step> script;
  // What each capture gives, in order: nullopt is a failed one.
  std::vector<std::optional<std::vector<std::pair<std::string, std::string>>>> captured;
  // The owners (0 the first made) whose first serve ends as `lost`.
  std::set<int> losing;
  Record expected;
  // Whether some client owns the clipboard when the keeper starts.
  bool ownedAtStart = false;
};

void PrintTo(const KeeperCase& tested, std::ostream* out) { *out << tested.name; }

const Step kTaken{change(Kind::taken)};
const Step kGone{change(Kind::ownerGone)};
const Step kCleared{change(Kind::cleared)};
const Step kOurs{change(Kind::taken), true};

const KeeperCase kCases[] = {
    {"TakenThenGoneBringsEveryTypeBackInOrder", {kTaken, kGone, kOurs}, {kFirst}, {}, {1, {kFirst}, {}, 1}},
    {"ClearedBringsNothingBack", {kTaken, kCleared, kGone}, {kFirst}, {}, {1, {}, {}, 0}},
    {"FailedCaptureForgetsWhatWasKept", {kTaken, kTaken, kGone}, {kFirst, std::nullopt}, {}, {2, {}, {}, 0}},
    {"NewerContentReplacesOlder", {kTaken, kTaken, kGone, kOurs}, {kFirst, kSecond}, {}, {2, {kSecond}, {}, 1}},
    {"SaveRequestKeepsTheNamedTypesInTheSnapshotsOrder",
     {{change(Kind::saveRequested, {"image/png", "text/plain", "absent"}, 7)}, kGone, kOurs},
     {kFirst},
     {},
     {1, {{kFirst[0], kFirst[2]}}, {{7, true}}, 1}},
    {"SaveRequestNamingNoTypeKeepsThemAll",
     {{change(Kind::saveRequested, {}, 8)}, kGone, kOurs},
     {kFirst},
     {},
     {1, {kFirst}, {{8, true}}, 1}},
    {"FailedSaveIsAnsweredSoAndForgets",
     {kTaken, {change(Kind::saveRequested, {}, 9)}, kGone},
     {kFirst, std::nullopt},
     {},
     {2, {}, {{9, false}}, 0}},
    {"SaveOfOnlyAbsentTypesKeepsNothing",
     {{change(Kind::saveRequested, {"absent"}, 3)}, kGone},
     {kFirst},
     {},
     {1, {}, {{3, false}}, 0}},
    {"NothingKeptBringsNothingBack", {kGone, kCleared}, {}, {}, {0, {}, {}, 0}},
    // The owner at start is captured before any change, and comes back when it goes.
    {"ContentAtStartIsKept", {kGone, kOurs}, {kFirst}, {}, {1, {kFirst}, {}, 1}, true},
    {"FailedCaptureAtStartKeepsNothing", {kGone}, {std::nullopt}, {}, {1, {}, {}, 0}, true},
    // Ours was taken away and then nobody held it: emptied on purpose.
    {"GoneAfterOursWasLostBringsNothingBack",
     {kTaken, kGone, kOurs, kGone, kGone},
     {kFirst},
     {0},
     {1, {kFirst}, {}, 1}},
    {"ClearedWhileServingBringsNothingBack",
     {kTaken, kGone, kOurs, kCleared, kGone},
     {kFirst},
     {},
     {1, {kFirst}, {}, 1}},
    // Another client copied while we served: its content is kept and comes
    // back when it goes.
    {"AnotherOwnerWhileServingIsKeptInstead",
     {kTaken, kGone, kOurs, kTaken, kGone, kOurs},
     {kFirst, kSecond},
     {0},
     {2, {kFirst, kSecond}, {}, 2}},
    {"TypesTheOwnerRefusesAreLeftOut",
     {kTaken, kGone, kOurs},
     {{{{"refused", "x"}, {"text/plain", "y"}}}},
     {},
     {1, {{{"text/plain", "y"}}}, {}, 1}},
};

class SelectionKeeperTest : public ::testing::TestWithParam<KeeperCase> {};

TEST_P(SelectionKeeperTest, FollowsTheRules) {
  const KeeperCase& tested = GetParam();
  int end[2];
  ASSERT_EQ(::pipe(end), 0);
  Record record;
  ScriptedWatcher watcher({tested.script.begin(), tested.script.end()}, tested.ownedAtStart, record, end[1]);
  std::deque<std::optional<std::vector<std::pair<std::string, std::string>>>> captured(tested.captured.begin(),
                                                                                       tested.captured.end());
  int owners = 0;
  SelectionKeeper keeper(
      watcher,
      [&]() -> std::unique_ptr<platform::ClipboardOwner> {
        return std::make_unique<RecordingOwner>(record, tested.losing.contains(owners++));
      },
      [&]() -> std::optional<KeptItem> {
        ++record.captures;
        if (captured.empty()) {
          ADD_FAILURE() << "a capture more than scripted";
          return std::nullopt;
        }
        auto next = std::move(captured.front());
        captured.pop_front();
        if (!next) return std::nullopt;
        return KeptItem(itemOf(*next));
      },
      end[0]);
  keeper.run();
  ::close(end[0]);
  ::close(end[1]);
  EXPECT_EQ(record.captures, tested.expected.captures);
  EXPECT_EQ(record.acquired, tested.expected.acquired);
  EXPECT_EQ(record.answers, tested.expected.answers);
  EXPECT_EQ(record.skips, tested.expected.skips);
}

INSTANTIATE_TEST_SUITE_P(Scripts, SelectionKeeperTest, ::testing::ValuesIn(kCases), testing::CaseName());

}  // namespace
}  // namespace vesk::keep
