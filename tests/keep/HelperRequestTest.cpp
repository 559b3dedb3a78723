// What save and keep ask of the helper: the argument list a request gives,
// its defaults (those both commands' --help name), where its private
// directory goes (with real directories for XDG_RUNTIME_DIR), and the message
// when no helper is found.

#include "HelperRequest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ScopedVariable.h"
#include "TemporaryDirectory.h"

namespace vesk::helper {
namespace {

// Checks helper requests by comparing whole values: a request goes in, and the complete argument
// vector, path or message must come out equal. The plain tests call one function each and touch no
// files. The parameterized test differs: each row of its table makes a fresh directory, shapes a
// candidate runtime directory inside it, sets both environment variables, then compares the chosen
// parent with the one the row names. It changes the process's working directory and environment,
// so both are held only for the length of one case.
TEST(HelperRequestTest, TheDefaultsAskForTheClipboardWithinTheUsualLimitsLeavingOutRefusedTypesAndSecrets) {
  const std::vector<std::string> expected{"--pasteboard-name",
                                          "CLIPBOARD",
                                          "--maximum-items",
                                          "16",
                                          "--maximum-types",
                                          "256",
                                          "--maximum-bytes",
                                          "67108864",
                                          "--unreadable-types",
                                          "omit",
                                          "--sensitive-content",
                                          "refuse",
                                          "--output",
                                          "/private/snapshot.plist"};
  // Vector equality is by position, so the order of the options is pinned along with their values.
  // The byte limit is 64 * 1024 * 1024 = 67108864.
  EXPECT_EQ(helperArguments(HelperRequest{}, "/private/snapshot.plist"), expected);
}

TEST(HelperRequestTest, EveryChoiceIsPassedOnAsItIs) {
  HelperRequest request;
  request.pasteboardName = "PRIMARY";
  request.maximumItems = "1";
  request.maximumTypes = "0";
  // The limits are text and must come out digit for digit, as must the "0" above; nothing is
  // clamped or reformatted on the way.
  request.maximumBytes = "999999999999999999";
  request.unreadableTypes = "fail";
  // The one choice that isn't text: true becomes "capture", while the default request gives
  // "refuse".
  request.captureSensitive = true;
  const std::vector<std::string> expected{"--pasteboard-name",  "PRIMARY", "--maximum-items",     "1",
                                          "--maximum-types",    "0",       "--maximum-bytes",     "999999999999999999",
                                          "--unreadable-types", "fail",    "--sensitive-content", "capture",
                                          "--output",           "out"};
  EXPECT_EQ(helperArguments(request, "out"), expected);
}

TEST(HelperRequestTest, TheOutputIsTheSnapshotFileInThePrivateDirectory) {
  EXPECT_EQ(std::string(outputFileName()), "snapshot.plist");
  EXPECT_EQ(outputPathIn("/tmp/clipboard-snapshot-save.abcdef"), "/tmp/clipboard-snapshot-save.abcdef/snapshot.plist");
}

// What XDG_RUNTIME_DIR names, made for the case.
enum class Runtime {
  unset,
  usable,        // ours, 0700
  relative,      // a usable one, named relative to the working directory
  opened,        // ours, 0755
  anotherUsers,  // nobody's, 0700
  link,          // a link to a usable one
  missing,
  file,
};

// Which one is the parent: TMPDIR, XDG_RUNTIME_DIR or /tmp.
enum class Parent { tmpdir, runtime, tmp };

// A row with Parent::tmpdir needs a non-null tmpdir, because the expected path is built from that
// pointer. An empty string differs from null: the variable is then set, but holds nothing.
struct ParentCase {
  const char* name;
  const char* tmpdir;  // null: unset
  Runtime runtime;
  Parent parent;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in place of the
// struct's raw bytes.
void PrintTo(const ParentCase& tested, std::ostream* out) { *out << tested.name; }

class PrivateDirectoryParentTest : public ::testing::TestWithParam<ParentCase> {};

TEST_P(PrivateDirectoryParentTest, IsTmpdirElseAUsableRuntimeDirectoryElseTmp) {
  const ParentCase& tested = GetParam();
  const testing::TemporaryDirectory made;  // 0700, ours
  const std::string usable = made / "runtime";
  ASSERT_EQ(::mkdir(usable.c_str(), 0700), 0);
  // Starts as the usable directory; the cases that need another path replace it, and the others
  // change the directory itself or leave it alone.
  std::string runtime = usable;
  const std::filesystem::path workingDirectory = std::filesystem::current_path();
  switch (tested.runtime) {
    case Runtime::unset:
    case Runtime::usable:
      break;
    case Runtime::relative:
      std::filesystem::current_path(made.path());
      runtime = "runtime";
      break;
    case Runtime::opened:
      // chmod sets the mode exactly, whereas a mode given to mkdir is cut down by the umask.
      ASSERT_EQ(::chmod(usable.c_str(), 0755), 0);
      break;
    case Runtime::anotherUsers:
      // Giving a directory away needs privilege on Linux; without it this assertion ends the case.
      ASSERT_EQ(::chown(usable.c_str(), 65534, 65534), 0);
      break;
    case Runtime::link:
      runtime = made / "link";
      ASSERT_EQ(::symlink(usable.c_str(), runtime.c_str()), 0);
      break;
    case Runtime::missing:
      runtime = made / "missing";
      break;
    case Runtime::file:
      runtime = made / "file";
      testing::writeFile(runtime, "");
      break;
  }
  const testing::ScopedVariable tmpdir("TMPDIR", tested.tmpdir);
  // For unset, null is passed although the usable directory exists, so only the missing variable
  // can rule it out.
  const testing::ScopedVariable xdg("XDG_RUNTIME_DIR", tested.runtime == Runtime::unset ? nullptr : runtime.c_str());
  const std::string expected = tested.parent == Parent::tmpdir    ? std::string(tested.tmpdir)
                               : tested.parent == Parent::runtime ? runtime
                                                                  : std::string("/tmp");
  EXPECT_EQ(privateDirectoryParent(), expected);
  // Reached even after a mismatch, since EXPECT_EQ doesn't return, and run before the temporary
  // directory's destructor.
  std::filesystem::current_path(workingDirectory);
}

// The names become test name suffixes, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Parents, PrivateDirectoryParentTest,
    ::testing::Values(ParentCase{"TmpdirBeforeEverything", "/var/tmp/mine", Runtime::usable, Parent::tmpdir},
                      ParentCase{"TmpdirWithoutRuntime", "/var/tmp/mine", Runtime::unset, Parent::tmpdir},
                      ParentCase{"EmptyTmpdirIsUnset", "", Runtime::usable, Parent::runtime},
                      ParentCase{"Runtime", nullptr, Runtime::usable, Parent::runtime},
                      ParentCase{"NeitherIsTmp", nullptr, Runtime::unset, Parent::tmp},
                      ParentCase{"EmptyTmpdirNoRuntime", "", Runtime::unset, Parent::tmp},
                      ParentCase{"RelativeRuntime", nullptr, Runtime::relative, Parent::tmp},
                      ParentCase{"RuntimeOthersCanEnter", nullptr, Runtime::opened, Parent::tmp},
                      ParentCase{"AnotherUsersRuntime", nullptr, Runtime::anotherUsers, Parent::tmp},
                      ParentCase{"RuntimeThroughALink", nullptr, Runtime::link, Parent::tmp},
                      ParentCase{"MissingRuntime", nullptr, Runtime::missing, Parent::tmp},
                      ParentCase{"RuntimeThatIsAFile", nullptr, Runtime::file, Parent::tmp}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(HelperRequestTest, NotInstalledNamesBothPlacesLookedIn) {
  EXPECT_EQ(notInstalledMessage({"/opt/x/libexec/helper", "/usr/libexec/helper"}),
            "the snapshot helper is not installed (looked for /opt/x/libexec/helper and /usr/libexec/helper)");
}

}  // namespace
}  // namespace vesk::helper
