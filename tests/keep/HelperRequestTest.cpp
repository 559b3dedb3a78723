// What save and keep ask of the helper: the argument list a request gives,
// its defaults (those both commands' --help name), where its private
// directory goes, and the message when no helper is found.

#include "HelperRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScopedVariable.h"

namespace vesk::helper {
namespace {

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
  EXPECT_EQ(helperArguments(HelperRequest{}, "/private/snapshot.plist"), expected);
}

TEST(HelperRequestTest, EveryChoiceIsPassedOnAsItIs) {
  HelperRequest request;
  request.pasteboardName = "PRIMARY";
  request.maximumItems = "1";
  request.maximumTypes = "0";
  request.maximumBytes = "999999999999999999";
  request.unreadableTypes = "fail";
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

struct ParentCase {
  const char* name;
  const char* tmpdir;  // null: unset
  const char* parent;
};

class PrivateDirectoryParentTest : public ::testing::TestWithParam<ParentCase> {};

TEST_P(PrivateDirectoryParentTest, IsTmpdirOrElseTmp) {
  const testing::ScopedVariable tmpdir("TMPDIR", GetParam().tmpdir);
  EXPECT_EQ(privateDirectoryParent(), GetParam().parent);
}

INSTANTIATE_TEST_SUITE_P(Parents, PrivateDirectoryParentTest,
                         ::testing::Values(ParentCase{"Set", "/var/tmp/mine", "/var/tmp/mine"},
                                           ParentCase{"Empty", "", "/tmp"}, ParentCase{"Unset", nullptr, "/tmp"}),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(HelperRequestTest, NotInstalledNamesBothPlacesLookedIn) {
  EXPECT_EQ(notInstalledMessage({"/opt/x/libexec/helper", "/usr/libexec/helper"}),
            "the snapshot helper is not installed (looked for /opt/x/libexec/helper and /usr/libexec/helper)");
}

}  // namespace
}  // namespace vesk::helper
