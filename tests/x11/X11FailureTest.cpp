// Failures only X11 shows, against real owners on a private Xvfb: owners that
// stop answering, offers far beyond the limit, a display that cannot be
// reached. The failure table every backend shares is
// tests/capture/CaptureFailureTest.cpp.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>

#include "X11HelperFixture.h"

namespace vesk::testing {
namespace {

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
