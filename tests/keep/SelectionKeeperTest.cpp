// The keeper's rules, one script of changes at a time, against a watcher,
// captures and owners that do what the script says and record what the
// keeper did.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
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

#include "posix/FileDescriptor.h"
#include "SelectionKeeper.h"
#include "X11HelperFixture.h"

namespace vesk::keep {
namespace {

using platform::ClipboardChange;
using Kind = ClipboardChange::Kind;

// How every owner of the keeper's names itself, and another client's taking.
constexpr const char* kOursHolder = "ours";
constexpr const char* kTheirsHolder = "theirs";

// What the keeper did, in the order it did it.
struct Record {
  int captures = 0;
  // Captures dropped before they ended.
  int abandoned = 0;
  // Each acquire: the types offered in order, with their bytes.
  std::vector<std::vector<std::pair<std::string, std::string>>> acquired;
  std::vector<std::pair<std::uint64_t, bool>> answers;
  // Each content told as it became what is kept (what --history records).
  std::vector<std::vector<std::pair<std::string, std::string>>> told;
};

// One scripted step: the changes one takeChanges reports together.
using Step = std::vector<ClipboardChange>;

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
  // One step per call, so that every rule meets the captures and servings
  // in between.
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
    return step;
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

// Serves, in the keeper's serving thread, until retired; then gives up.
class RecordingOwner final : public platform::ClipboardOwner {
 public:
  explicit RecordingOwner(Record& record) : record_(record) {}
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
  std::string holder() const override { return kOursHolder; }
  void relinquish() override { relinquished_ = true; }
  Ending serve(int stopDescriptor) override {
    if (relinquished_) return Ending::lost;
    pollfd stop{stopDescriptor, POLLIN, 0};
    EXPECT_EQ(::poll(&stop, 1, 30000), 1) << "not retired within 30 s";
    return Ending::stopped;
  }

 private:
  Record& record_;
  bool relinquished_ = false;
};

// What a scripted capture does.
struct Captured {
  std::optional<std::vector<std::pair<std::string, std::string>>> content;  // nullopt: it fails
  bool stalls = false;                                                      // never ends by itself
};

ClipboardSnapshotWire::Item itemOf(const std::vector<std::pair<std::string, std::string>>& types) {
  ClipboardSnapshotWire::Item item;
  for (const auto& [type, text] : types) item.representations.push_back({type, Bytes(text.begin(), text.end())});
  return item;
}

class ScriptedCapture final : public PendingCapture {
 public:
  ScriptedCapture(Captured captured, Record& record)
      : captured_(std::move(captured)), record_(record), ready_(::eventfd(captured_.stalls ? 0 : 1, EFD_CLOEXEC)) {}
  ~ScriptedCapture() override {
    if (!taken_) ++record_.abandoned;
  }
  int descriptor() const override { return ready_.get(); }
  platform::Deadline deadline() const override { return platform::Deadline::max(); }
  bool ended() override { return !captured_.stalls; }
  std::optional<KeptItem> result() override {
    taken_ = true;
    if (!captured_.content) return std::nullopt;
    return KeptItem(itemOf(*captured_.content));
  }

 private:
  Captured captured_;
  Record& record_;
  platform::FileDescriptor ready_;
  bool taken_ = false;
};

const std::vector<std::pair<std::string, std::string>> kFirst{
    {"text/plain", "first"}, {"text/html", "<b>first</b>"}, {"image/png", std::string("\x89PNG\0\1", 6)}};
const std::vector<std::pair<std::string, std::string>> kSecond{{"text/plain", "second"}};

// An application's rich copy, and the same text as a compositor's own keeper
// offers it again once the application is gone (one MIME type, with the name
// an X11 bridge adds for it).
const std::vector<std::pair<std::string, std::string>> kRich{{"text/plain;charset=utf-8", "rich"},
                                                             {"text/html", "<b>rich</b>"},
                                                             {"text/plain", "rich"},
                                                             {"UTF8_STRING", "rich"}};
const std::vector<std::pair<std::string, std::string>> kReduced{{"text/plain;charset=utf-8", "rich"},
                                                                {"UTF8_STRING", "rich"}};

const Captured kFails{std::nullopt};
const Captured kStalls{std::nullopt, true};

ClipboardChange change(Kind kind, std::string holder = kTheirsHolder) {
  ClipboardChange made;
  made.kind = kind;
  if (kind == Kind::taken) made.holder = std::move(holder);
  return made;
}

ClipboardChange save(std::uint64_t request, std::vector<std::string> types = {}, bool fromHolder = true,
                     std::string holder = kTheirsHolder) {
  ClipboardChange made;
  made.kind = Kind::saveRequested;
  made.holder = std::move(holder);
  made.fromHolder = fromHolder;
  made.types = std::move(types);
  made.request = request;
  return made;
}

struct KeeperCase {
  std::string name;
  std::vector<Step> script;
  // What each capture does, in order.
  std::vector<Captured> captured;
  Record expected;
  // Whether some client owns the clipboard when the keeper starts.
  bool ownedAtStart = false;
};

void PrintTo(const KeeperCase& tested, std::ostream* out) { *out << tested.name; }

const Step kTaken{change(Kind::taken)};
const Step kGone{change(Kind::ownerGone)};
const Step kCleared{change(Kind::cleared)};
const Step kOurs{change(Kind::taken, kOursHolder)};

const KeeperCase kCases[] = {
    {"TakenThenGoneBringsEveryTypeBackInOrder", {kTaken, kGone, kOurs}, {{kFirst}}, {1, 0, {kFirst}, {}, {kFirst}}},
    {"ClearedBringsNothingBack", {kTaken, kCleared, kGone}, {{kFirst}}, {1, 0, {}, {}, {kFirst}}},
    {"FailedCaptureForgetsWhatWasKept", {kTaken, kTaken, kGone}, {{kFirst}, kFails}, {2, 0, {}, {}, {kFirst}}},
    {"NewerContentReplacesOlder",
     {kTaken, kTaken, kGone, kOurs},
     {{kFirst}, {kSecond}},
     {2, 0, {kSecond}, {}, {kFirst, kSecond}}},
    // Only the newest of the owners read together is captured.
    {"BurstOfTakingsIsCapturedOnce",
     {{change(Kind::taken), change(Kind::taken), change(Kind::taken)}, kGone, kOurs},
     {{kSecond}},
     {1, 0, {kSecond}, {}, {kSecond}}},
    // A new owner abandons the capture of one that never answers.
    {"NewOwnerAbandonsTheStalledCapture",
     {kTaken, kTaken, kGone, kOurs},
     {kStalls, {kSecond}},
     {2, 1, {kSecond}, {}, {kSecond}}},
    {"StalledCaptureOfAGoneOwnerBringsNothingOlderBack",
     {kTaken, kTaken, kGone},
     {{kFirst}, kStalls},
     {2, 1, {}, {}, {kFirst}}},
    {"SaveRequestKeepsTheNamedTypesInTheSnapshotsOrder",
     {{save(7, {"image/png", "text/plain", "absent"})}, kGone, kOurs},
     {{kFirst}},
     {1, 0, {{kFirst[0], kFirst[2]}}, {{7, true}}, {kFirst}}},
    {"SaveRequestNamingNoTypeKeepsThemAll",
     {{save(8)}, kGone, kOurs},
     {{kFirst}},
     {1, 0, {kFirst}, {{8, true}}, {kFirst}}},
    // A failed capture for the save keeps what was captured at the copy.
    {"FailedSaveKeepsWhatWasCapturedAtTheCopy",
     {kTaken, {save(9)}, kGone, kOurs},
     {{kFirst}, kFails},
     {2, 0, {kFirst}, {{9, true}}, {kFirst}}},
    {"SaveOfOnlyAbsentTypesWithNothingKeptKeepsNothing",
     {{save(3, {"absent"})}, kGone},
     {{kFirst}},
     {1, 0, {}, {{3, false}}, {kFirst}}},
    // Several saves of one owner wait for one capture.
    {"SavesReadTogetherShareOneCapture",
     {kTaken, {save(1), save(2)}, kGone, kOurs},
     {{kFirst}, {kSecond}},
     {2, 0, {kSecond}, {{1, true}, {2, true}}, {kFirst, kSecond}}},
    {"SaveFromAnotherClientIsRefusedAndChangesNothing",
     {kTaken, {save(5, {}, false)}, kGone, kOurs},
     {{kFirst}},
     {1, 0, {kFirst}, {{5, false}}, {kFirst}}},
    {"SaveWhileWeServeIsDoneAtOnce",
     {kTaken, kGone, kOurs, {save(4, {}, false, kOursHolder)}},
     {{kFirst}},
     {1, 0, {kFirst}, {{4, true}}, {kFirst}}},
    {"NewOwnerAnswersTheSavesOfTheOneBefore",
     {kTaken, {save(6)}, kTaken, kGone, kOurs},
     {{kFirst}, kStalls, {kSecond}},
     {3, 1, {kSecond}, {{6, false}}, {kFirst, kSecond}}},
    {"NothingKeptBringsNothingBack", {kGone, kCleared}, {}, {0, 0, {}, {}, {}}},
    // The owner at start is captured before any change, and comes back when it goes.
    {"ContentAtStartIsKept", {kGone, kOurs}, {{kFirst}}, {1, 0, {kFirst}, {}, {kFirst}}, true},
    {"FailedCaptureAtStartKeepsNothing", {kGone}, {kFails}, {1, 0, {}, {}, {}}, true},
    // Ours emptied by someone: on purpose.
    {"GoneWhileOursBringsNothingBack",
     {kTaken, kGone, kOurs, kGone, kGone},
     {{kFirst}},
     {1, 0, {kFirst}, {}, {kFirst}}},
    {"ClearedWhileServingBringsNothingBack",
     {kTaken, kGone, kOurs, kCleared, kGone},
     {{kFirst}},
     {1, 0, {kFirst}, {}, {kFirst}}},
    // Another client copied while we served: its content is kept and comes
    // back when it goes.
    {"AnotherOwnerWhileServingIsKeptInstead",
     {kTaken, kGone, kOurs, kTaken, kGone, kOurs},
     {{kFirst}, {kSecond}},
     {2, 0, {kFirst, kSecond}, {}, {kFirst, kSecond}}},
    // A taking reported before ours happened before it: ours replaced it.
    {"TakingBeforeOursIsNoChange", {kTaken, kGone, kTaken, kOurs}, {{kFirst}}, {1, 0, {kFirst}, {}, {kFirst}}},
    // Taken right after ours, in the same read: a change like any other.
    {"TakingRightAfterOursIsKept",
     {kTaken, kGone, {change(Kind::taken, kOursHolder), change(Kind::taken)}, kGone, kOurs},
     {{kFirst}, {kSecond}},
     {2, 0, {kFirst, kSecond}, {}, {kFirst, kSecond}}},
    // The same holder offers what was kept again, reduced, with no moment
    // between (mutter's bridge window after the application exits).
    {"CompositorsReducedOfferGivesWayToWhatWasKept",
     {{change(Kind::taken, "bridge")}, {change(Kind::taken, "bridge")}, kOurs},
     {{kRich}, {kReduced}},
     {2, 0, {kRich}, {}, {kRich}}},
    {"ReducedOfferAfterOursGivesWayOnlyOnce",
     {{change(Kind::taken, "bridge")}, {change(Kind::taken, "bridge")}, kOurs, {change(Kind::taken, "bridge")}},
     {{kRich}, {kReduced}, {kReduced}},
     {3, 0, {kRich}, {}, {kRich}}},
    {"ReducedOfferFromAnotherHolderIsACopy",
     {{change(Kind::taken, "bridge")}, {change(Kind::taken, "another")}},
     {{kRich}, {kReduced}},
     {2, 0, {}, {}, {kRich, kReduced}}},
    {"ReducedOfferAfterTheOwnerWentIsACopy",
     {{change(Kind::taken, "bridge")}, {change(Kind::cleared)}, {change(Kind::taken, "bridge")}},
     {{kRich}, {kReduced}},
     {2, 0, {}, {}, {kRich, kReduced}}},
    {"OtherBytesAreACopy",
     {{change(Kind::taken, "bridge")}, {change(Kind::taken, "bridge")}},
     {{kRich}, {{{{"text/plain;charset=utf-8", "other"}}}}},
     {2, 0, {}, {}, {kRich, {{"text/plain;charset=utf-8", "other"}}}}},
    {"TwoContentTypesAreACopy",
     {{change(Kind::taken, "bridge")}, {change(Kind::taken, "bridge")}},
     {{kRich}, {{{{"text/plain;charset=utf-8", "rich"}, {"text/plain", "rich"}}}}},
     {2, 0, {}, {}, {kRich, {{"text/plain;charset=utf-8", "rich"}, {"text/plain", "rich"}}}}},
    {"TypesTheOwnerRefusesAreLeftOut",
     {kTaken, kGone, kOurs},
     {{{{{"refused", "x"}, {"text/plain", "y"}}}}},
     {1, 0, {{{"text/plain", "y"}}}, {}, {{{"refused", "x"}, {"text/plain", "y"}}}}},
};

class SelectionKeeperTest : public ::testing::TestWithParam<KeeperCase> {};

TEST_P(SelectionKeeperTest, FollowsTheRules) {
  const KeeperCase& tested = GetParam();
  int end[2];
  ASSERT_EQ(::pipe(end), 0);
  Record record;
  ScriptedWatcher watcher({tested.script.begin(), tested.script.end()}, tested.ownedAtStart, record, end[1]);
  std::deque<Captured> captured(tested.captured.begin(), tested.captured.end());
  {
    SelectionKeeper keeper(
        watcher,
        [&]() -> std::unique_ptr<platform::ClipboardOwner> { return std::make_unique<RecordingOwner>(record); },
        [&]() -> std::unique_ptr<PendingCapture> {
          ++record.captures;
          if (captured.empty()) {
            ADD_FAILURE() << "a capture more than scripted";
            return std::make_unique<ScriptedCapture>(kFails, record);
          }
          auto next = std::move(captured.front());
          captured.pop_front();
          return std::make_unique<ScriptedCapture>(std::move(next), record);
        },
        end[0],
        [&](const std::shared_ptr<const KeptItem>& kept) {
          auto& content = record.told.emplace_back();
          for (const auto& representation : kept->item().representations) {
            content.emplace_back(representation.type,
                                 std::string(representation.data.begin(), representation.data.end()));
          }
        });
    keeper.run();
  }
  ::close(end[0]);
  ::close(end[1]);
  EXPECT_EQ(record.captures, tested.expected.captures);
  EXPECT_EQ(record.abandoned, tested.expected.abandoned);
  EXPECT_EQ(record.acquired, tested.expected.acquired);
  EXPECT_EQ(record.answers, tested.expected.answers);
  EXPECT_EQ(record.told, tested.expected.told);
}

INSTANTIATE_TEST_SUITE_P(Scripts, SelectionKeeperTest, ::testing::ValuesIn(kCases), testing::CaseName());

}  // namespace
}  // namespace vesk::keep
