// clipboard-snapshot-keep's command line and its refusals before it keeps
// anything: each a status and one line on standard error. Usage errors are
// 64, which the user unit does not start again; no display or compositor at
// start is 75, which it does (it may be on its way back).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "X11HelperFixture.h"

namespace vesk::testing {
namespace {

struct RefusalCase {
  std::string name;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  int status;
  std::string firstLine;
};

void PrintTo(const RefusalCase& tested, std::ostream* out) { *out << tested.name; }

class KeepRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(KeepRefusalTest, EndsWithItsStatusAndLine) {
  const RefusalCase& tested = GetParam();
  ChildOptions options;
  options.environment = tested.environment;
  const ChildResult result = runChild(VESK_KEEP_PATH, tested.arguments, options);
  EXPECT_EQ(result.exitStatus, tested.status);
  // An empty firstLine: the backend's own words, in one line of ours.
  if (tested.firstLine.empty()) {
    EXPECT_TRUE(result.err.starts_with("clipboard-snapshot-keep: ")) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  } else {
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), tested.firstLine);
  }
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, KeepRefusalTest,
    ::testing::Values(
        RefusalCase{"Operand", {"FILE"}, {}, 64, "clipboard-snapshot-keep: takes no operand, but was given FILE\n"},
        RefusalCase{"NotACount",
                    {"--maximum-items", "-1"},
                    {},
                    64,
                    "clipboard-snapshot-keep: --maximum-items needs a count (decimal digits)\n"},
        RefusalCase{"UnknownOption",
                    {"--pasteboard-name", "x"},
                    {},
                    64,
                    "clipboard-snapshot-keep: unknown option --pasteboard-name\n"},
        RefusalCase{"NoDisplay",
                    {"--foreground"},
                    {},
                    75,
                    "clipboard-snapshot-keep: no Wayland compositor with data-control and no X11 display\n"},
        RefusalCase{"DisplayThatIsNotThere", {"--foreground"}, {"DISPLAY=:999999"}, 75, ""}),
    CaseName());

}  // namespace
}  // namespace vesk::testing
