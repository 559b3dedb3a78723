// Capturing what the keeper keeps, with the real helper against a private
// Xvfb: every type byte for byte, and nothing at all for content marked
// secret or an owner that never answers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Deadline.h"
#include "KeptCapture.h"
#include "Pattern.h"
#include "SensitiveContent.h"
#include "X11HelperFixture.h"

namespace vesk::keep {
namespace {

using testing::patternBytes;

// Runs captureKept against a scripted owner of the CLIPBOARD selection and compares the item it
// returns, or the lack of one, with what that owner offered. SetUp points the process's
// environment at the fixture's X server, and settings() gives each capture temporary_ as the place
// for its private directory. expectNothingLeft() looks into that same directory, so it has a
// meaning only after captureKept has returned.
class KeptCaptureTest : public testing::X11HelperTest {
 protected:
  void SetUp() override {
    // The helper runs with our environment: this display's, and no other.
    ::setenv("DISPLAY", server_.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("WAYLAND_SOCKET");
  }

  // The 20 s default is a ceiling for captures that should end by themselves; the deadline test
  // passes 1 s instead.
  CaptureSettings settings(std::chrono::steady_clock::duration deadline = std::chrono::seconds(20)) const {
    return {VESK_HELPER_PATH, helper::HelperRequest{}, temporary_.path(), deadline};
  }

  void expectNothingLeft() const {
    EXPECT_TRUE(std::filesystem::is_empty(temporary_.path())) << "a private directory was left behind";
  }

  testing::TemporaryDirectory temporary_;
};

// A vector of pairs, not a map, so that comparing two results also checks the order of the types
// and any duplicates.
std::vector<std::pair<std::string, Bytes>> typesOf(const KeptItem& kept) {
  std::vector<std::pair<std::string, Bytes>> types;
  for (const auto& offer : kept.offers()) types.emplace_back(offer.type, Bytes(offer.data.begin(), offer.data.end()));
  return types;
}

TEST_F(KeptCaptureTest, KeepsEveryTypeByteForByteInTheOwnersOrder) {
  const testing::ScriptedOwner owner = startOwner({"--selection", "CLIPBOARD", "text/plain=text:kept text",
                                                   "text/html=hex:3c623e00ff3c2f623e", "image/png=incr:300000"});
  const auto kept = captureKept(settings());
  ASSERT_TRUE(kept.has_value());
  // The nine bytes of text/html hold a 0x00 and a 0xff, so a capture that stopped at a NUL or
  // converted the text would fail here.
  const std::vector<std::pair<std::string, Bytes>> expected{
      {"text/plain", testing::bytesOf("kept text")},
      {"text/html", Bytes{0x3c, 0x62, 0x3e, 0x00, 0xff, 0x3c, 0x2f, 0x62, 0x3e}},
      {"image/png", patternBytes(0, 300000)}};
  EXPECT_EQ(typesOf(*kept), expected);
  expectNothingLeft();
}

TEST_F(KeptCaptureTest, KeepsOnlyTheNamedTypesInTheItemsOrder) {
  const testing::ScriptedOwner owner = startOwner({"--selection", "CLIPBOARD", "a=text:1", "b=text:2", "c=text:3"});
  auto kept = captureKept(settings());
  ASSERT_TRUE(kept.has_value());
  // Asked for c, a and absent, the item a, b, c narrows to a, c: the order of the names does not
  // count, and a name it lacks is ignored.
  const std::optional<KeptItem> narrowed = kept->only({"c", "a", "absent"});
  ASSERT_TRUE(narrowed.has_value());
  const std::vector<std::pair<std::string, Bytes>> expected{{"a", testing::bytesOf("1")}, {"c", testing::bytesOf("3")}};
  EXPECT_EQ(typesOf(*narrowed), expected);
  // Every type named, or none: the item itself is kept.
  EXPECT_FALSE(kept->only({"c", "b", "a"}).has_value());
  EXPECT_FALSE(kept->only({}).has_value());
}

TEST_F(KeptCaptureTest, ContentMarkedSecretIsNotKept) {
  const testing::ScriptedOwner owner = startOwner(
      {"--selection", "CLIPBOARD", "text/plain=text:hunter2", testing::kPasswordManagerHint + "=text:secret"});
  // One marking type withholds the whole item, the text/plain beside it included.
  EXPECT_FALSE(captureKept(settings()).has_value());
  expectNothingLeft();
}

TEST_F(KeptCaptureTest, NothingIsKeptOfAnEmptyClipboard) {
  EXPECT_FALSE(captureKept(settings()).has_value());
  expectNothingLeft();
}

TEST_F(KeptCaptureTest, AnOwnerThatNeverAnswersIsGivenUpAtTheDeadline) {
  const testing::ScriptedOwner owner =
      startOwner({"--selection", "CLIPBOARD", "--answer-delay-ms", "60000", "text/plain=text:late"});
  // Taken once the owner has been started, so that its start does not count against the limit
  // below.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(captureKept(settings(std::chrono::seconds(1))).has_value());
  // The helper alone would wait out its own answer timeout first.
  EXPECT_LT(std::chrono::steady_clock::now() - started, platform::kAnswerTimeout);
  // Giving up must remove the private directory just as a finished capture does.
  expectNothingLeft();
}

}  // namespace
}  // namespace vesk::keep
