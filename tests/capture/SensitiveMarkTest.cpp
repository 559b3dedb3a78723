// Content a password manager marked secret, on every backend, from the
// scripted owner, which logs every request: refusing, the helper asks for the
// mark alone and writes "sensitive", and no byte of the password is anywhere
// under TMPDIR; capturing, or with another mark, everything is read as usual.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "SensitiveContent.h"
#include "TestDesktop.h"

namespace vesk::testing {
namespace {

const std::string kPassword = "tr0ub4dor&3-password";

using MarkParam = std::tuple<Backend, MarkCase>;

class SensitiveMarkTest : public ::testing::TestWithParam<MarkParam> {
 protected:
  std::unique_ptr<TestDesktop> desktop_ = TestDesktop::start(std::get<0>(GetParam()));
};

TEST_P(SensitiveMarkTest, OwnerIsAskedForTheMarkAloneOrForEverything) {
  const MarkCase& c = std::get<1>(GetParam());
  DesktopOwner owner = desktop_->startOwner(
      {"UTF8_STRING=text:" + kPassword, kPasswordManagerHint + "=text:" + c.mark, "text/plain=text:" + kPassword});
  TemporaryDirectory temporary;
  std::vector<std::string> extra;
  if (c.mode != nullptr) extra = {"--sensitive-content", c.mode};

  const HelperOutcome outcome = runHelperIn(temporary, {desktop_->displayVariable()}, "CLIPBOARD", extra);

  // On X11 the helper first agrees on the owner and its targets.
  std::vector<std::string> expected;
  if (desktop_->isX11()) expected = {"TARGETS", "TIMESTAMP", "TARGETS", "TARGETS"};
  if (c.refused) {
    EXPECT_EQ(outcome.file, failureFile("sensitive"));
    expected.push_back(kPasswordManagerHint);
    EXPECT_EQ(owner.requests(), expected);
    EXPECT_EQ(filesHolding(temporary.path(), kPassword), std::vector<std::string>{});
    return;
  }
  ASSERT_TRUE(outcome.file.contains("snapshot")) << outcome.file.dump();
  // X11 counts by the owner's identity; Wayland names none, so each run counts uniquely.
  const std::int64_t count = desktop_->isX11() ? owner.identity() : runUniqueCountOf(outcome.file);
  EXPECT_EQ(outcome.file, snapshotFile(count, {{{"UTF8_STRING", bytesOf(kPassword)},
                                                {kPasswordManagerHint, bytesOf(c.mark)},
                                                {"text/plain", bytesOf(kPassword)}}}));
  // Refusing, an unmarked clipboard is asked for the mark once more first.
  if (c.mode != nullptr && std::string(c.mode) == "refuse") expected.push_back(kPasswordManagerHint);
  expected.insert(expected.end(), {"UTF8_STRING", kPasswordManagerHint, "text/plain"});
  EXPECT_EQ(owner.requests(), expected);
}

INSTANTIATE_TEST_SUITE_P(Backends, SensitiveMarkTest,
                         ::testing::Combine(::testing::ValuesIn(kEveryBackend), ::testing::ValuesIn(kMarkCases)),
                         [](const ::testing::TestParamInfo<MarkParam>& tested) {
                           return std::string(nameOf(std::get<0>(tested.param))) + "_" + std::get<1>(tested.param).name;
                         });

}  // namespace
}  // namespace vesk::testing
