// File URLs are formed and standardized lexically, so that the path the
// helper checks is exactly the path the caller named, reduced.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "FileURL.h"

namespace vesk {
namespace {

using platform::FileURL;

std::string currentDirectory() {
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  return cwd ? std::string(cwd.get()) : std::string();
}

struct StandardizeCase {
  std::string input;
  std::string path;  // after standardization; "$CWD" stands for the working directory
  friend void PrintTo(const StandardizeCase& c, std::ostream* out) { *out << '"' << c.input << '"'; }
};

class Standardize : public ::testing::TestWithParam<StandardizeCase> {};

TEST_P(Standardize, ReducesDotsLexically) {
  std::string expected = GetParam().path;
  if (expected.rfind("$CWD", 0) == 0) {
    const std::string cwd = currentDirectory();
    expected = expected == "$CWD" ? cwd : (cwd == "/" ? "" : cwd) + expected.substr(4);
  }
  for (const bool isDirectory : {false, true}) {
    const FileURL url = FileURL::fileURLWithPath(GetParam().input, isDirectory).standardized();
    EXPECT_EQ(url.path(), expected) << GetParam().input;
    EXPECT_EQ(url.isDirectory(), isDirectory);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileURL, Standardize,
    ::testing::Values(StandardizeCase{"/", "/"}, StandardizeCase{"/tmp", "/tmp"}, StandardizeCase{"/tmp/", "/tmp"},
                      StandardizeCase{"/tmp//", "/tmp"}, StandardizeCase{"//tmp///x//", "/tmp/x"},
                      StandardizeCase{"/tmp/./x", "/tmp/x"}, StandardizeCase{"/tmp/.", "/tmp"},
                      StandardizeCase{"/./././tmp", "/tmp"}, StandardizeCase{"/tmp/a/../x", "/tmp/x"},
                      StandardizeCase{"/tmp/a/b/../../x", "/tmp/x"}, StandardizeCase{"/tmp/..", "/"},
                      StandardizeCase{"/..", "/"}, StandardizeCase{"/../../tmp", "/tmp"},
                      StandardizeCase{"/tmp/.../x", "/tmp/.../x"}, StandardizeCase{"/tmp/..x/.x", "/tmp/..x/.x"},
                      StandardizeCase{"/tmp/x..", "/tmp/x.."}, StandardizeCase{"", "$CWD"}, StandardizeCase{".", "$CWD"},
                      StandardizeCase{"./", "$CWD"}, StandardizeCase{"rel", "$CWD/rel"},
                      StandardizeCase{"rel/../other/./x/", "$CWD/other/x"}));

TEST(FileURL, TrailingSlashAloneMakesAPlainPathADirectory) {
  EXPECT_FALSE(FileURL::fileURLWithPath("/tmp/x").isDirectory());
  EXPECT_TRUE(FileURL::fileURLWithPath("/tmp/x/").isDirectory());
}

TEST(FileURL, ParentOfAFileEqualsTheDirectoryWithOrWithoutTrailingSlash) {
  const FileURL file = FileURL::fileURLWithPath("/tmp/dir/./sub/../snapshot.plist").standardized();
  EXPECT_EQ(file.lastPathComponent(), "snapshot.plist");
  for (const char* directory : {"/tmp/dir", "/tmp/dir/", "/tmp/dir//", "/tmp/./dir", "/tmp/x/../dir/"}) {
    EXPECT_EQ(file.deletingLastPathComponent(), FileURL::fileURLWithPath(directory, true).standardized()) << directory;
  }
  EXPECT_FALSE(file.deletingLastPathComponent() == FileURL::fileURLWithPath("/tmp/dir/sub", true).standardized());
  EXPECT_FALSE(file.deletingLastPathComponent() == FileURL::fileURLWithPath("/tmp/Dir", true).standardized());
  // A directory and a file of the same path are different URLs.
  EXPECT_FALSE(FileURL::fileURLWithPath("/tmp/dir", true) == FileURL::fileURLWithPath("/tmp/dir", false));
}

TEST(FileURL, LastComponentAndParentAtTheTop) {
  const FileURL atRoot = FileURL::fileURLWithPath("/snapshot.plist");
  EXPECT_EQ(atRoot.lastPathComponent(), "snapshot.plist");
  EXPECT_EQ(atRoot.deletingLastPathComponent(), FileURL::fileURLWithPath("/", true));
  EXPECT_EQ(atRoot.deletingLastPathComponent().path(), "/");
  EXPECT_EQ(FileURL::fileURLWithPath("/", true).deletingLastPathComponent().path(), "/");
}

}  // namespace
}  // namespace vesk
