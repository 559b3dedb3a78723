// Successful captures from real owners on a private Xvfb, compared byte for
// byte through plistlib.

#include <gtest/gtest.h>

#include <unistd.h>
#include <ostream>

#include "Pattern.h"
#include "X11HelperFixture.h"

namespace vesk::testing {
namespace {

using X11CaptureTest = X11HelperTest;

TEST_F(X11CaptureTest, ScriptedOwnersTargetsArrivePreciselyAsSent) {
  // Targets that name no data are listed among the real ones and must vanish;
  // repeats, empty and binary data and 16- and 32-bit items must survive.
  ScriptedOwner owner =
      startOwner({"--selection", "CLIPBOARD", "--targets-list",
                  "TARGETS,TIMESTAMP,MULTIPLE,text/plain,DELETE,application/octet-stream,0,SAVE_TARGETS,text/plain,"
                  "INSERT_SELECTION,INSERT_PROPERTY,INCR,empty/thing,words16,words32,text/é",
                  "text/plain=text:héllo", "application/octet-stream=hex:00ff7f800a0d", "empty/thing=empty",
                  "words16=format16:0102a0b0", "words32=format32:01020304deadbeef", "text/é=text:Latin-1 name"});

  const HelperOutcome outcome = capture("CLIPBOARD");

  const Representations expected{
      {"text/plain", bytesOf("héllo")},      {"application/octet-stream", {0x00, 0xFF, 0x7F, 0x80, 0x0A, 0x0D}},
      {"text/plain", bytesOf("héllo")},      {"empty/thing", {}},
      {"words16", {0x01, 0x02, 0xA0, 0xB0}}, {"words32", {0x01, 0x02, 0x03, 0x04, 0xDE, 0xAD, 0xBE, 0xEF}},
      {"text/é", bytesOf("Latin-1 name")},
  };
  EXPECT_EQ(outcome.file, snapshotFile(owner.identity(), {expected}));
  // TARGETS and TIMESTAMP identify the ownership; each pass lists the
  // targets once; every data target is asked for once, and nothing that
  // would change the selection is asked for at all.
  EXPECT_EQ(owner.requests(), (std::vector<std::string>{"TARGETS", "TIMESTAMP", "TARGETS", "TARGETS", "text/plain",
                                                        "application/octet-stream", "text/plain", "empty/thing",
                                                        "words16", "words32", "text/é"}));
}

TEST_F(X11CaptureTest, EverySelectionNameIsAPasteboard) {
  for (const std::string name : {"CLIPBOARD", "PRIMARY", "SECONDARY", "XdndSelection", "SÉLECTION_VESK"}) {
    SCOPED_TRACE(name);
    ScriptedOwner owner = startOwner({"--selection", name, "text/plain=text:from " + name});
    EXPECT_EQ(capture(name).file, snapshotFile(owner.identity(), {{{"text/plain", bytesOf("from " + name)}}}));
  }
}

TEST_F(X11CaptureTest, XclipTextIsCapturedAsItsOneTarget) {
  const Bytes text = bytesOf(std::string("héllo wörld\n\ttabs and\0 a nul", 30));
  const auto xclip = startXclip(text);

  // xclip does not list TIMESTAMP, so nothing names its content: the count
  // is unique to the run.
  const HelperOutcome outcome = capture("CLIPBOARD");
  EXPECT_EQ(outcome.file, snapshotFile(runUniqueCountOf(outcome.file), {{{"UTF8_STRING", text}}}));
}

TEST_F(X11CaptureTest, XclipPayloadOfTensOfMegabytesArrivesWholeThroughIncr) {
  const Bytes payload = patternBytes(0, (std::uint64_t{24} << 20) + 3);
  const auto xclip = startXclip(payload);

  const HelperOutcome outcome = capture("CLIPBOARD", {1, 1, static_cast<std::int64_t>(payload.size())});
  EXPECT_TRUE(sameFile(outcome.file, snapshotFile(runUniqueCountOf(outcome.file), {{{"UTF8_STRING", payload}}})));
}

// Data exactly as long as the byte limit passes, however it travels; one
// byte more fails (see the failure table).
struct ExactBudgetCase {
  const char* name;
  const char* action;
};

// Shown in test names and messages instead of the case's bytes.
void PrintTo(const ExactBudgetCase& tested, std::ostream* out) { *out << tested.name; }

class X11ExactBudgetTest : public X11HelperTest, public ::testing::WithParamInterface<ExactBudgetCase> {};

TEST_P(X11ExactBudgetTest, DataAsLongAsTheLimitPasses) {
  constexpr std::uint64_t kSize = (std::uint64_t{3} << 20) + 5;
  ScriptedOwner owner = startOwner({"--selection", "CLIPBOARD", "--chunk", "262144", "small=text:abc",
                                    std::string("large=") + GetParam().action + ":" + std::to_string(kSize)});

  const HelperOutcome outcome = capture("CLIPBOARD", {1, 2, static_cast<std::int64_t>(kSize + 3)});

  EXPECT_TRUE(sameFile(
      outcome.file, snapshotFile(owner.identity(), {{{"small", bytesOf("abc")}, {"large", patternBytes(0, kSize)}}})));
}

INSTANTIATE_TEST_SUITE_P(Transfers, X11ExactBudgetTest,
                         ::testing::Values(ExactBudgetCase{"OneProperty", "pattern"},
                                           ExactBudgetCase{"IncrAnnounced", "incr"},
                                           ExactBudgetCase{"IncrUnannounced", "incr-unannounced"}),
                         CaseName());

// With --unreadable-types omit a refusal is passed over, but an owner that
// does not answer in time still fails the capture.
TEST_F(X11CaptureTest, OmittingPassesOverRefusalsOnly) {
  ScriptedOwner refusing = startOwner({"--selection", "CLIPBOARD", "a=text:1", "b=refuse", "c=text:3", "d=refuse"});
  nlohmann::json expected = snapshotFile(refusing.identity(), {{{"a", bytesOf("1")}, {"c", bytesOf("3")}}});
  expected["snapshot"]["typeCount"] = 4;
  EXPECT_EQ(capture("CLIPBOARD", {}, {"--unreadable-types", "omit"}).file, expected);
  EXPECT_EQ(capture("CLIPBOARD", {}, {"--unreadable-types", "fail"}).file, failureFile("unreadable-type"));

  ScriptedOwner stalling = startOwner({"--selection", "PRIMARY", "a=text:1", "b=silent", "c=text:3"});
  // Waits out the answer timeout once.
  EXPECT_EQ(capture("PRIMARY", {}, {"--unreadable-types", "omit"}).file, failureFile("unreadable-type"));
  EXPECT_EQ(stalling.requests(), (std::vector<std::string>{"TARGETS", "TIMESTAMP", "TARGETS", "TARGETS", "a", "b"}));
}

TEST_F(X11CaptureTest, UnownedSelectionIsAnEmptyPasteboard) {
  ASSERT_EQ(client_.selectionOwner("VESK_UNOWNED"), xcb_window_t{XCB_WINDOW_NONE});
  // No items pass every limit, zero included.
  EXPECT_EQ(capture("VESK_UNOWNED", {0, 0, 0}).file, snapshotFile(0, {}));
}

TEST_F(X11CaptureTest, NameThatIsNoAtomIsAnEmptyPasteboardAndStaysNoAtom) {
  const std::string name = "VESK_NO_SUCH_SELECTION_" + std::to_string(::getpid());
  ASSERT_FALSE(client_.atomExists(name));

  EXPECT_EQ(capture(name).file, snapshotFile(0, {}));
  EXPECT_FALSE(client_.atomExists(name));
}

TEST_F(X11CaptureTest, NameNoAtomCanCarryIsAnEmptyPasteboard) {
  // Atom names are Latin-1: this name cannot be one.
  EXPECT_EQ(capture("剪贴板").file, snapshotFile(0, {}));
}

}  // namespace
}  // namespace vesk::testing
