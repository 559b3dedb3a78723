// Every failure code, reached against real owners on a private Xvfb.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <ostream>

#include <algorithm>

#include "X11HelperFixture.h"

namespace vesk::testing {
namespace {

struct FailureCase {
  const char* name;
  std::vector<std::string> owner;  // the scripted owner's arguments after --selection CLIPBOARD
  Limits limits;
  const char* failure;
  // Targets the helper must not have asked for by the time it gave up.
  std::vector<std::string> neverRequested;
};

// Shown in test names and messages instead of the case's bytes.
void PrintTo(const FailureCase& tested, std::ostream* out) { *out << tested.name; }

class X11FailureTest : public X11HelperTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(X11FailureTest, ReadEndsWithTheFailure) {
  std::vector<std::string> arguments{"--selection", "CLIPBOARD"};
  arguments.insert(arguments.end(), GetParam().owner.begin(), GetParam().owner.end());
  ScriptedOwner owner = startOwner(arguments);

  EXPECT_EQ(capture("CLIPBOARD", GetParam().limits).file, failureFile(GetParam().failure));
  const std::vector<std::string> requests = owner.requests();
  for (const std::string& target : GetParam().neverRequested) {
    EXPECT_EQ(std::count(requests.begin(), requests.end(), target), 0) << target;
  }
}

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    Owners, X11FailureTest,
    ::testing::Values(
        FailureCase{"ItemLimit", {"a=text:1"}, {0, 10, 100}, "item-limit", {"a"}},
        FailureCase{"TypeLimit", {"a=text:1", "b=text:2", "c=text:3"}, {1, 2, 100}, "type-limit", {"a", "b", "c"}},
        FailureCase{"ByteLimitInOneProperty", {"a=text:0123456789"}, {1, 1, 9}, "byte-limit", {}},
        FailureCase{
            "ByteLimitAcrossTypes", {"a=text:123456", "b=text:123456", "c=text:1"}, {1, 3, 11}, "byte-limit", {"c"}},
        FailureCase{"ByteLimitLargeProperty", {"a=pattern:2097152"}, {1, 1, kMiB}, "byte-limit", {}},
        FailureCase{
            "ByteLimitIncrAnnounced", {"--chunk", "262144", "a=incr:3145733"}, {1, 1, 3145732}, "byte-limit", {}},
        FailureCase{"ByteLimitIncrUnannounced",
                    {"--chunk", "262144", "a=incr-unannounced:3145733"},
                    {1, 1, 3145732},
                    "byte-limit",
                    {}},
        FailureCase{"ByteLimitZero", {"a=empty", "b=text:x"}, {1, 2, 0}, "byte-limit", {}},
        FailureCase{
            "UnreadableTypeRefused", {"a=text:1", "b=refuse", "c=text:3"}, {1, 3, 100}, "unreadable-type", {"c"}},
        FailureCase{"EmptyItemTargetsRefused", {"TARGETS=refuse", "a=text:1"}, {1, 3, 100}, "empty-item", {"a"}},
        FailureCase{
            "EmptyItemOnlyProtocolTargets",
            {"--targets-list", "TARGETS,TIMESTAMP,MULTIPLE,SAVE_TARGETS,DELETE,INSERT_SELECTION,0", "DELETE=text:gone"},
            {1, 3, 100},
            "empty-item",
            {"DELETE", "MULTIPLE", "SAVE_TARGETS", "INSERT_SELECTION"}},
        FailureCase{"ChangedSameClientTakesItAgain",
                    {"a=text:1", "b=text:2", "--on", "a=retake"},
                    {1, 3, 100},
                    "changed-during-read",
                    {}},
        FailureCase{"ChangedAnotherClientTakesIt",
                    {"a=text:1", "b=text:2", "--on", "a=handover"},
                    {1, 3, 100},
                    "changed-during-read",
                    {}},
        FailureCase{
            "ChangedOwnerLeaves", {"a=text:1", "b=text:2", "--on", "b=quit"}, {1, 3, 100}, "changed-during-read", {}},
        FailureCase{"UnavailableConnectionLost",
                    {"a=text:1", "b=text:2", "--on", "a=kill-requestor"},
                    {1, 3, 100},
                    "unavailable",
                    {"b"}}),
    CaseName());

// Each of these waits out the answer deadline once.
struct DeadlineCase {
  const char* name;
  std::vector<std::string> owner;
  const char* failure;
  std::vector<std::string> requests;  // everything the owner is asked, in order
};

// Shown in test names and messages instead of the case's bytes.
void PrintTo(const DeadlineCase& tested, std::ostream* out) { *out << tested.name; }

class X11DeadlineTest : public X11HelperTest, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(X11DeadlineTest, OwnerThatStopsAnsweringCannotHoldTheRead) {
  std::vector<std::string> arguments{"--selection", "CLIPBOARD", "--chunk", "65536"};
  arguments.insert(arguments.end(), GetParam().owner.begin(), GetParam().owner.end());
  ScriptedOwner owner = startOwner(arguments);

  EXPECT_EQ(capture("CLIPBOARD").file, failureFile(GetParam().failure));
  // After the first answer that never came, nothing more was asked.
  EXPECT_EQ(owner.requests(), GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, X11DeadlineTest,
    ::testing::Values(DeadlineCase{"TargetNeverAnswered",
                                   {"a=text:1", "b=silent", "c=text:3"},
                                   "unreadable-type",
                                   {"TARGETS", "TIMESTAMP", "TARGETS", "TARGETS", "a", "b"}},
                      DeadlineCase{"IncrTransferStalls",
                                   {"a=incr-stall:1048576", "b=text:2"},
                                   "unreadable-type",
                                   {"TARGETS", "TIMESTAMP", "TARGETS", "TARGETS", "a"}},
                      // Silent from the start: the one wait is the whole cost.
                      DeadlineCase{"TargetsNeverAnswered", {"TARGETS=silent", "a=text:1"}, "empty-item", {"TARGETS"}}),
    CaseName());

TEST_F(X11HelperTest, OfferFarBeyondTheLimitIsRefusedWithoutBeingHeld) {
  // Half a gigabyte whose size only shows as it arrives.
  constexpr std::int64_t kOffered = std::int64_t{512} << 20;
  constexpr std::int64_t kLimit = std::int64_t{4} << 20;
  ScriptedOwner owner =
      startOwner({"--selection", "CLIPBOARD", "--chunk", "262144", "a=incr-unannounced:" + std::to_string(kOffered)});

  const HelperOutcome outcome = capture("CLIPBOARD", {1, 1, kLimit});

  EXPECT_EQ(outcome.file, failureFile("byte-limit"));
  // Far below the offer: the limit plus a chunk plus the process itself.
  EXPECT_LT(outcome.process.maxResidentKilobytes * 1024, kOffered / 4);
}

// One 65,535-byte name listed 16,384 times: a 64 KiB TARGETS answer that
// would take a gigabyte if every listing got its own copy of the name.
TEST_F(X11HelperTest, RepeatedLongTargetNameIsHeldOnce) {
  constexpr std::int64_t kNameBytes = 65535;
  constexpr std::int64_t kListings = 16384;
  ScriptedOwner owner = startOwner({"--selection", "CLIPBOARD", "--long-name-targets",
                                    std::to_string(kNameBytes) + ":" + std::to_string(kListings)});
  // Far below a copy per listing (a gigabyte), whether the type limit refuses
  // the list or lets it through to a refused first conversion.
  constexpr long kBoundKilobytes = 128 * 1024;

  const HelperOutcome refused = capture("CLIPBOARD", {1, 256, 1 << 20});
  EXPECT_EQ(refused.file, failureFile("type-limit"));
  EXPECT_LT(refused.process.maxResidentKilobytes, kBoundKilobytes);

  const HelperOutcome letThrough = capture("CLIPBOARD", {1, kListings, 1 << 20});
  EXPECT_EQ(letThrough.file, failureFile("unreadable-type"));
  EXPECT_LT(letThrough.process.maxResidentKilobytes, kBoundKilobytes);
}

bool displayIsFree(int number) {
  struct stat status {};
  return ::stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &status) != 0 &&
         ::stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &status) != 0;
}

TEST(X11UnavailableTest, DisplayThatCannotBeReachedIsUnavailable) {
  int unused = 4000;
  while (!displayIsFree(unused)) ++unused;
  const std::vector<std::vector<std::string>> environments{
      {},                                      // no DISPLAY at all
      {"DISPLAY=:" + std::to_string(unused)},  // nobody serves it
      {"DISPLAY=not a display"},               // not even a name
  };
  for (const auto& environment : environments) {
    SCOPED_TRACE(environment.empty() ? "no DISPLAY" : environment.front());
    EXPECT_EQ(runHelper(environment, "CLIPBOARD", {}).file, failureFile("unavailable"));
  }
}

}  // namespace
}  // namespace vesk::testing
