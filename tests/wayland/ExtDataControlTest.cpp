// The helper through ext-data-control, which no compositor in Debian 12
// offers: against the fake compositor announcing it alone, beside
// wlr-data-control (which must then be left alone: binding it ends the
// connection) and, as the same cases' baseline, wlr-data-control alone. The
// owners are the scripted one, which speaks what the helper would.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <tuple>

#include "FakeCompositorServer.h"
#include "Pattern.h"

namespace vesk::testing {
namespace {

constexpr auto kHangBound = std::chrono::seconds(4);
const std::vector<std::string> kBounded{"--maximum-seconds", "3"};

struct ReadCase {
  const char* name;
  std::vector<std::string> owner;  // the scripted owner's arguments; none: no owner
  const char* selection;
  Limits limits;
  // What the run gives: `failure`, else a snapshot of one item of
  // `expected`, else (no representations) the empty snapshot.
  const char* failure;
  Representations expected;
  std::vector<std::string> requests;  // everything the owner is asked, in order
};

void PrintTo(const ReadCase& tested, std::ostream* out) { *out << tested.name; }

using ReadParam = std::tuple<Announced, ReadCase>;

std::string readCaseName(const ::testing::TestParamInfo<ReadParam>& tested) {
  return std::string(nameOf(std::get<0>(tested.param))) + "_" + std::get<1>(tested.param).name;
}

class DataControlReadTest : public ::testing::TestWithParam<ReadParam> {
 protected:
  FakeCompositorServer fake_{std::get<0>(GetParam()), {"--seat"}};
};

TEST_P(DataControlReadTest, ReadGivesTheOwnersBytesOrTheFailure) {
  const ReadCase& tested = std::get<1>(GetParam());
  std::optional<WaylandOwner> owner;
  if (!tested.owner.empty()) owner = startScriptedOwner(fake_.environment(), tested.owner);

  // Every run ends within its deadline, a silent owner's included.
  const HelperOutcome outcome = runHelper({fake_.environment()}, tested.selection, tested.limits, kBounded);

  if (tested.failure != nullptr) {
    EXPECT_EQ(outcome.file, failureFile(tested.failure));
  } else if (tested.expected.empty()) {
    EXPECT_EQ(outcome.file, snapshotFile(0, {}));
  } else {
    EXPECT_TRUE(sameFile(outcome.file, snapshotFile(runUniqueCountOf(outcome.file), {tested.expected})));
  }
  EXPECT_LT(outcome.elapsed, kHangBound);
  if (owner) {
    EXPECT_EQ(owner->requests(), tested.requests);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Owners, DataControlReadTest,
    ::testing::Combine(
        ::testing::ValuesIn(kEveryAnnouncement),
        ::testing::Values(ReadCase{"SeveralTypesWithTheirBytes",
                                   {"text/plain=text:h\xc3\xa9llo", "application/octet-stream=hex:00ff7f800a0d00",
                                    "empty/thing=empty", "slow/pieces=slow:40000"},
                                   "CLIPBOARD",
                                   {},
                                   nullptr,
                                   {{"text/plain", bytesOf("h\xc3\xa9llo")},
                                    {"application/octet-stream", {0x00, 0xFF, 0x7F, 0x80, 0x0A, 0x0D, 0x00}},
                                    {"empty/thing", {}},
                                    {"slow/pieces", patternBytes(0, 40000)}},
                                   {"text/plain", "application/octet-stream", "empty/thing", "slow/pieces"}},
                          ReadCase{"EmptySelection", {}, "CLIPBOARD", {}, nullptr, {}, {}},
                          ReadCase{"Primary",
                                   {"--primary", "text/plain=text:primary"},
                                   "PRIMARY",
                                   {},
                                   nullptr,
                                   {{"text/plain", bytesOf("primary")}},
                                   {"text/plain"}},
                          ReadCase{"PrimaryLeavesTheClipboardEmpty",
                                   {"--primary", "text/plain=text:primary"},
                                   "CLIPBOARD",
                                   {},
                                   nullptr,
                                   {},
                                   {}},
                          ReadCase{"ByteLimit", {"a=text:0123456789"}, "CLIPBOARD", {1, 1, 9}, "byte-limit", {}, {"a"}},
                          ReadCase{"ChangedWhileAnswering",
                                   {"a=text:1", "b=text:2", "--on", "a=reselect"},
                                   "CLIPBOARD",
                                   {1, 3, 100},
                                   "changed-during-read",
                                   {},
                                   {"a"}},
                          ReadCase{"SilentOwnerEndsByTheDeadline",
                                   {"a=text:1", "b=never", "c=text:3"},
                                   "CLIPBOARD",
                                   {1, 3, 100},
                                   "unreadable-type",
                                   {},
                                   {"a", "b"}})),
    readCaseName);

struct CompositorCase {
  const char* name;
  std::vector<std::string> options;  // the fake's, besides the protocols
  const char* failure;
};

void PrintTo(const CompositorCase& tested, std::ostream* out) { *out << tested.name; }

using CompositorParam = std::tuple<Announced, CompositorCase>;

std::string compositorCaseName(const ::testing::TestParamInfo<CompositorParam>& tested) {
  return std::string(nameOf(std::get<0>(tested.param))) + "_" + std::get<1>(tested.param).name;
}

class DataControlCompositorTest : public ::testing::TestWithParam<CompositorParam> {};

TEST_P(DataControlCompositorTest, ClipboardIsUnavailable) {
  const FakeCompositorServer fake(std::get<0>(GetParam()), std::get<1>(GetParam()).options);
  EXPECT_EQ(runHelper({fake.environment()}, "CLIPBOARD", {}).file, failureFile(std::get<1>(GetParam()).failure));
}

INSTANTIATE_TEST_SUITE_P(
    Compositors, DataControlCompositorTest,
    ::testing::Combine(::testing::ValuesIn(kEveryAnnouncement),
                       ::testing::Values(CompositorCase{"NoSeat", {}, "unavailable"},
                                         // The device ends at once, as when its seat goes away.
                                         CompositorCase{"DeviceFinished", {"--seat", "--finish"}, "unavailable"})),
    compositorCaseName);

// The fake's own offer, read through ext, keeps a repeated type as offered.
TEST(ExtDataControlOfferTest, RepeatedTypesStayRepeatedInTheirOrder) {
  const FakeCompositorServer fake(Announced::ext,
                                  {"--seat", "--offer", "a=first", "--offer", "b=", "--offer", "a=first"});

  const HelperOutcome outcome = runHelper({fake.environment()}, "CLIPBOARD", {});

  EXPECT_EQ(outcome.file, snapshotFile(runUniqueCountOf(outcome.file),
                                       {{{"a", bytesOf("first")}, {"b", {}}, {"a", bytesOf("first")}}}));
}

// With both announced, the fake refuses wlr-data-control: wl-paste, which
// speaks only that, fails there while it reads the same offer from a fake
// that announces wlr-data-control alone. So the helper's success beside it
// shows it used ext-data-control.
TEST(ExtDataControlOfferTest, WlrOnlyClientFailsWhereBothAreAnnounced) {
  for (const Announced announced : {Announced::wlr, Announced::both}) {
    SCOPED_TRACE(nameOf(announced));
    const FakeCompositorServer fake(announced, {"--seat", "--offer", "text/plain=offered"});
    ChildOptions options;
    options.environment = {fake.environment(), "PATH=/usr/bin:/bin"};
    const ChildResult pasted = runChild(VESK_WL_PASTE_PATH, {"--no-newline", "--type", "text/plain"}, options);
    if (announced == Announced::wlr) {
      EXPECT_EQ(pasted.exitStatus, 0) << pasted.err;
      EXPECT_EQ(pasted.out, "offered");
    } else {
      EXPECT_NE(pasted.exitStatus, 0);
      EXPECT_EQ(pasted.out, "");
    }
  }
}

}  // namespace
}  // namespace vesk::testing
