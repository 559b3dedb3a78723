// A host stopping the helper mid-write: where the file system has no unnamed
// files, the data goes to a hidden named file first, and SIGTERM, SIGINT or
// SIGHUP arriving while it exists must leave nothing behind. The launcher
// holds the helper at its first write (seccomp user notification) and says
// so; the signal is sent only then, so nothing is left to timing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <regex>

#include "BackgroundProcess.h"
#include "TemporaryDirectory.h"

namespace vesk {
namespace {

class StopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalTest, HiddenFileIsRemovedAndTheHelperEndsByTheSignal) {
  const int stop = GetParam();
  testing::TemporaryDirectory directory;
  testing::BackgroundOptions options;
  options.environment = {"TMPDIR=" + directory.path()};
  testing::BackgroundProcess launcher(
      VESK_SYSCALL_FAILURE_LAUNCHER,
      {"openat-tmpfile:" + std::to_string(EOPNOTSUPP) + ",pause-writes", VESK_HELPER_PATH, "--pasteboard-name",
       "Vesk.Test", "--maximum-items", "1", "--maximum-types", "1", "--maximum-bytes", "1", "--output",
       directory / "snapshot.plist"},
      options);

  const auto paused = launcher.readLine();
  ASSERT_TRUE(paused && paused->rfind("paused ", 0) == 0) << paused.value_or("(no line)");
  const pid_t helper = std::stoi(paused->substr(7));
  // Held in the middle of writing: the hidden file is there.
  const std::vector<std::string> during = directory.entries();
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(std::regex_match(during.front(), std::regex(R"(\.snapshot\.plist\.[0-9a-f]{16})"))) << during.front();

  ASSERT_EQ(::kill(helper, stop), 0);

  EXPECT_EQ(launcher.readLine(), "ended signal " + std::to_string(stop));
  EXPECT_TRUE(directory.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& tested) {
                           return std::string(sigabbrev_np(tested.param));
                         });

}  // namespace
}  // namespace vesk
