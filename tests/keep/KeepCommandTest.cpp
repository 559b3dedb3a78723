// clipboard-snapshot-keep's command line and its refusals before it keeps
// anything: each a status and one line on standard error. Usage errors are
// 64, which the user unit does not start again; no display or compositor at
// start is 75, which it does (it may be on its way back).

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "KeepOptions.h"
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
        RefusalCase{"EmptyHistoryFile",
                    {"--history-file="},
                    {},
                    64,
                    "clipboard-snapshot-keep: --history-file needs a file name\n"},
        RefusalCase{"HistoryAgeWithoutUnit",
                    {"--history", "--history-max-age", "30"},
                    {},
                    64,
                    "clipboard-snapshot-keep: --history-max-age needs a duration: a number and s, m, h or d, e.g. "
                    "30d\n"},
        RefusalCase{"NoDisplay",
                    {"--foreground"},
                    {},
                    75,
                    "clipboard-snapshot-keep: no Wayland compositor with data-control and no X11 display\n"},
        RefusalCase{"DisplayThatIsNotThere", {"--foreground"}, {"DISPLAY=:999999"}, 75, ""}),
    CaseName());

// What the history's options ask for: each of them turns the history on,
// --history-primary keeps PRIMARY too, and a relative file is made absolute
// (a detached keeper leaves its working directory).
struct HistoryOptionsCase {
  std::string name;
  std::vector<std::string> arguments;
  bool clipboard;
  bool primary;      // recorded, and so kept
  std::string path;  // relative to the working directory; "default": XDG_DATA_HOME's
  std::int64_t maxEntries = 1000;
};

void PrintTo(const HistoryOptionsCase& tested, std::ostream* out) { *out << tested.name; }

class KeepHistoryOptionsTest : public ::testing::TestWithParam<HistoryOptionsCase> {};

TEST_P(KeepHistoryOptionsTest, AskForWhatTheySay) {
  const HistoryOptionsCase& tested = GetParam();
  ASSERT_EQ(::setenv("XDG_DATA_HOME", "/data/home", 1), 0);
  std::vector<std::string> arguments{"clipboard-snapshot-keep"};
  arguments.insert(arguments.end(), tested.arguments.begin(), tested.arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int status = -1;
  const auto options = keep::parseKeepOptions(static_cast<int>(arguments.size()), argv.data(), status);
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->history.clipboard, tested.clipboard);
  EXPECT_EQ(options->history.primary, tested.primary);
  EXPECT_EQ(options->primary, tested.primary);
  std::string expected;
  if (tested.path == "default") {
    expected = "/data/home/vesk-clipboard-snapshot/history.sqlite";
  } else if (!tested.path.empty()) {
    expected = (std::filesystem::current_path() / tested.path).lexically_normal().string();
  }
  EXPECT_EQ(options->history.path, expected);
  EXPECT_EQ(options->history.retention.maxEntries, tested.maxEntries);
}

INSTANTIATE_TEST_SUITE_P(
    Options, KeepHistoryOptionsTest,
    ::testing::Values(HistoryOptionsCase{"NoneByDefault", {}, false, false, ""},
                      HistoryOptionsCase{"History", {"--history"}, true, false, "default"},
                      HistoryOptionsCase{"HistoryPrimaryKeepsPrimaryToo", {"--history-primary"}, true, true, "default"},
                      HistoryOptionsCase{
                          "AFileMadeAbsolute", {"--history-file", "some/../h.sqlite"}, true, false, "h.sqlite"},
                      HistoryOptionsCase{"ALimit", {"--history-max-entries=5"}, true, false, "default", 5}),
    CaseName());

}  // namespace
}  // namespace vesk::testing
