// Content a password manager marked secret on a private Xvfb, in what only
// X11 shows (what holds on every backend is in
// tests/capture/SensitiveMarkTest.cpp): a mark the owner refuses, and Qt 5
// and GTK 3 owners marking their text as KeePassXC does: refusing, no byte of
// the password is anywhere under TMPDIR.

#include <gtest/gtest.h>

#include <ostream>

#include "SensitiveContent.h"
#include "X11HelperFixture.h"

namespace vesk::testing {
namespace {

const std::string kPassword = "tr0ub4dor&3-x11-password";

// A mark the owner refuses marks nothing: the capture goes on as for any
// refused type.
using X11RefusedMarkTest = X11HelperTest;

TEST_F(X11RefusedMarkTest, IsCapturedAsUsual) {
  ScriptedOwner owner =
      startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:" + kPassword, kPasswordManagerHint + "=refuse"});
  TemporaryDirectory temporary;
  const HelperOutcome outcome = runHelperIn(temporary, {"DISPLAY=" + server_.display()}, "CLIPBOARD",
                                            {"--sensitive-content", "refuse", "--unreadable-types", "omit"});
  nlohmann::json expected = snapshotFile(owner.identity(), {{{"UTF8_STRING", bytesOf(kPassword)}}});
  expected["snapshot"]["typeCount"] = 2;
  EXPECT_EQ(outcome.file, expected);
  EXPECT_EQ(owner.requests(), (std::vector<std::string>{"TARGETS", "TIMESTAMP", "TARGETS", "TARGETS",
                                                        kPasswordManagerHint, "UTF8_STRING", kPasswordManagerHint}));
}

struct ToolkitMarkCase {
  const char* name;
  const char* toolkit;
  const char* mark;
  bool refused;
};

void PrintTo(const ToolkitMarkCase& tested, std::ostream* out) { *out << tested.name; }

class X11ToolkitSensitiveTest : public X11HelperTest, public ::testing::WithParamInterface<ToolkitMarkCase> {};

TEST_P(X11ToolkitSensitiveTest, MarkedTextIsRefusedWithoutAByteOfItOnDisk) {
  const ToolkitMarkCase& c = GetParam();
  const auto owner = startToolkitOwner(c.toolkit, "CLIPBOARD", std::string("marked:") + c.mark + ":" + kPassword);
  TemporaryDirectory temporary;

  const HelperOutcome outcome = runHelperIn(temporary, {"DISPLAY=" + server_.display()}, "CLIPBOARD",
                                            {"--sensitive-content", "refuse", "--maximum-seconds", "20"});

  if (c.refused) {
    EXPECT_EQ(outcome.file, failureFile("sensitive"));
    EXPECT_EQ(filesHolding(temporary.path(), kPassword), std::vector<std::string>{});
    return;
  }
  // Unmarked: the text and the mark are among what is captured.
  ASSERT_TRUE(outcome.file.contains("snapshot")) << outcome.file.dump();
  std::vector<std::string> types;
  for (const nlohmann::json& representation : outcome.file["snapshot"]["items"][0]["representations"]) {
    types.push_back(representation["type"]);
  }
  EXPECT_NE(std::find(types.begin(), types.end(), "UTF8_STRING"), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), kPasswordManagerHint), types.end());
  EXPECT_EQ(filesHolding(temporary.path(), kPassword), std::vector<std::string>{temporary / "snapshot.plist"});
}

INSTANTIATE_TEST_SUITE_P(Toolkits, X11ToolkitSensitiveTest,
                         ::testing::Values(ToolkitMarkCase{"Qt5Secret", "qt5", "secret", true},
                                           ToolkitMarkCase{"Gtk3Secret", "gtk3", "secret", true},
                                           ToolkitMarkCase{"Qt5Public", "qt5", "public", false},
                                           ToolkitMarkCase{"Gtk3Public", "gtk3", "public", false}),
                         CaseName());

}  // namespace
}  // namespace vesk::testing
