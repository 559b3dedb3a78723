// Successful captures from real owners on a headless sway, compared byte for
// byte through plistlib.

#include <gtest/gtest.h>

#include <ostream>

#include "Pattern.h"
#include "WaylandHelperFixture.h"

namespace vesk::testing {
namespace {

using WaylandCaptureTest = WaylandHelperTest;

// The file a run writes for a snapshot of one item holding `representations`,
// with the run's own change count, which must be a run-unique one.
nlohmann::json expectedSnapshot(const HelperOutcome& outcome, const Representations& representations) {
  return snapshotFile(runUniqueCountOf(outcome.file), {representations});
}

struct WlCopyCase {
  const char* name;
  Bytes content;
  std::vector<std::string> options;  // wl-copy's, besides --foreground
};

void PrintTo(const WlCopyCase& tested, std::ostream* out) { *out << tested.name; }

class WaylandWlCopyTest : public WaylandHelperTest, public ::testing::WithParamInterface<WlCopyCase> {};

TEST_P(WaylandWlCopyTest, EveryTypeHoldsTheCopiedBytes) {
  const auto wlCopy = startWlCopy(GetParam().content, GetParam().options);
  const bool primary =
      std::find(GetParam().options.begin(), GetParam().options.end(), "--primary") != GetParam().options.end();
  // wl-paste, an independent reader, says which types wl-copy offers.
  const std::vector<std::string> types = typesListedByWlPaste(primary);
  ASSERT_FALSE(types.empty());
  Representations expected;
  for (const std::string& type : types) expected.emplace_back(type, GetParam().content);

  const HelperOutcome outcome = capture(primary ? "PRIMARY" : "CLIPBOARD");

  EXPECT_TRUE(sameFile(outcome.file, expectedSnapshot(outcome, expected)));
  // The other selection stays apart: empty.
  EXPECT_EQ(capture(primary ? "CLIPBOARD" : "PRIMARY").file, snapshotFile(0, {}));
}

INSTANTIATE_TEST_SUITE_P(
    WlCopy, WaylandWlCopyTest,
    ::testing::Values(WlCopyCase{"Text", bytesOf("héllo wörld\n\ttabs"), {"--type", "text/plain;charset=utf-8"}},
                      WlCopyCase{"BinaryWithNulBytes",
                                 {0x00, 0xFF, 0x00, 0x7F, 0x80, 0x0A, 0x0D, 0x00},
                                 {"--type", "application/octet-stream"}},
                      WlCopyCase{"Empty", {}, {"--type", "application/x-vesk-empty"}},
                      WlCopyCase{"SeveralMebibytes",
                                 patternBytes(0, (std::uint64_t{6} << 20) + 7),
                                 {"--type", "application/octet-stream"}},
                      WlCopyCase{"Primary", bytesOf("primary text"), {"--primary", "--type", "text/plain"}}),
    CaseName());

TEST_F(WaylandCaptureTest, ScriptedOwnersTypesArrivePreciselyAsSent) {
  // Empty and binary data and a slow writer must all survive, in the order
  // offered. (wlroots drops a repeated type of a native client's offer
  // before any reader sees it; the fake compositor's test shows that
  // repeats stay.)
  WaylandOwner owner = startOwner({"text/plain=text:héllo", "application/octet-stream=hex:00ff7f800a0d00",
                                   "empty/thing=empty", "slow/pieces=slow:40000", "text/é=text:é"});

  const HelperOutcome outcome = capture("CLIPBOARD");

  const Representations expected{
      {"text/plain", bytesOf("héllo")},
      {"application/octet-stream", {0x00, 0xFF, 0x7F, 0x80, 0x0A, 0x0D, 0x00}},
      {"empty/thing", {}},
      {"slow/pieces", patternBytes(0, 40000)},
      {"text/é", bytesOf("é")},
  };
  EXPECT_TRUE(sameFile(outcome.file, expectedSnapshot(outcome, expected)));
  // Every type is asked for once, in order: the type lists come from the
  // offer, not from the owner.
  EXPECT_EQ(owner.requests(), (std::vector<std::string>{"text/plain", "application/octet-stream", "empty/thing",
                                                        "slow/pieces", "text/é"}));
}

TEST_F(WaylandCaptureTest, SideEffectTargetsOfX11AreNeitherRequestedNorCounted) {
  // An X11 bridge could pass on names whose conversion changes an X11
  // selection; they are left out as on X11. Other names without a slash,
  // X11's harmless protocol names included, stay as offered.
  WaylandOwner owner = startOwner({"DELETE=text:gone", "text/plain=text:kept", "INSERT_SELECTION=text:x",
                                   "TARGETS=text:t", "INSERT_PROPERTY=text:y", "UTF8_STRING=text:u"});

  const HelperOutcome outcome = capture("CLIPBOARD");

  const Representations expected{
      {"text/plain", bytesOf("kept")}, {"TARGETS", bytesOf("t")}, {"UTF8_STRING", bytesOf("u")}};
  EXPECT_TRUE(sameFile(outcome.file, expectedSnapshot(outcome, expected)));  // typeCount 3
  EXPECT_EQ(owner.requests(), (std::vector<std::string>{"text/plain", "TARGETS", "UTF8_STRING"}));
}

TEST_F(WaylandCaptureTest, ClipboardAndPrimaryAreApartAndOtherNamesAreEmpty) {
  WaylandOwner regular = startOwner({"text/plain=text:regular"});
  WaylandOwner primary = startOwner({"--primary", "text/plain=text:primary"});

  const HelperOutcome clipboard = capture("CLIPBOARD");
  EXPECT_EQ(clipboard.file, expectedSnapshot(clipboard, {{"text/plain", bytesOf("regular")}}));
  const HelperOutcome primarySelection = capture("PRIMARY");
  EXPECT_EQ(primarySelection.file, expectedSnapshot(primarySelection, {{"text/plain", bytesOf("primary")}}));
  for (const std::string name : {"SECONDARY", "clipboard", "XdndSelection"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(capture(name).file, snapshotFile(0, {}));
  }
}

TEST_F(WaylandCaptureTest, EveryRunGivesAnotherChangeCount) {
  // Wayland names no owner, so equal counts could hide different contents:
  // no two runs may give the same one, even while nothing changes.
  WaylandOwner owner = startOwner({"text/plain=text:same"});
  const std::int64_t first = runUniqueCountOf(capture("CLIPBOARD").file);
  const std::int64_t second = runUniqueCountOf(capture("CLIPBOARD").file);
  EXPECT_NE(first, second);
}

TEST_F(WaylandCaptureTest, DataExactlyAsLongAsTheLimitPasses) {
  WaylandOwner owner = startOwner({"a=text:12345", "b=pattern:3000000"});
  const HelperOutcome outcome = capture("CLIPBOARD", {1, 2, 3000005});
  EXPECT_TRUE(
      sameFile(outcome.file, expectedSnapshot(outcome, {{"a", bytesOf("12345")}, {"b", patternBytes(0, 3000000)}})));
}

}  // namespace
}  // namespace vesk::testing
