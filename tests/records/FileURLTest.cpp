// File URLs are formed and standardized lexically, so that the path the
// helper checks is exactly the path the caller named, reduced.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "posix/FileURL.h"

namespace vesk {
namespace {

using platform::FileURL;

// Returns an empty string when getcwd fails.
std::string currentDirectory() {
  // With a null buffer and size 0, getcwd allocates the result with malloc on the platforms that
  // support this form, so the pointer must be released with free and not delete.
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  return cwd ? std::string(cwd.get()) : std::string();
}

TEST(FileURL, StandardizationReducesDotsLexically) {
  const std::string cwd = currentDirectory();
  // In the root directory cwd is "/", and appending "/rel" to it would expect "//rel". The empty
  // base gives "/rel" there.
  const std::string base = cwd == "/" ? "" : cwd;
  const std::pair<std::string, std::string> cases[] = {// input, standardized path
                                                       {"/", "/"},
                                                       {"/tmp", "/tmp"},
                                                       {"/tmp/", "/tmp"},
                                                       {"/tmp//", "/tmp"},
                                                       {"//tmp///x//", "/tmp/x"},
                                                       {"/tmp/./x", "/tmp/x"},
                                                       {"/tmp/.", "/tmp"},
                                                       {"/./././tmp", "/tmp"},
                                                       {"/tmp/a/../x", "/tmp/x"},
                                                       {"/tmp/a/b/../../x", "/tmp/x"},
                                                       {"/tmp/..", "/"},
                                                       {"/..", "/"},
                                                       {"/../../tmp", "/tmp"},
                                                       {"/tmp/.../x", "/tmp/.../x"},
                                                       {"/tmp/..x/.x", "/tmp/..x/.x"},
                                                       {"/tmp/x..", "/tmp/x.."},
                                                       {"", cwd},
                                                       {".", cwd},
                                                       {"./", cwd},
                                                       {"rel", base + "/rel"},
                                                       {"rel/../other/./x/", base + "/other/x"}};
  for (const auto& [input, expected] : cases) {
    // Each input runs with both flags, since the explicit flag must neither change the path nor be
    // changed by it: "/tmp/" passed with false stays a non-directory, even though it ends in a
    // slash.
    for (const bool isDirectory : {false, true}) {
      SCOPED_TRACE("\"" + input + "\"" + (isDirectory ? " as a directory" : ""));
      const FileURL url = FileURL::fileURLWithPath(input, isDirectory).standardized();
      EXPECT_EQ(url.path(), expected);
      EXPECT_EQ(url.isDirectory(), isDirectory);
    }
  }
}

// Without the flag argument the trailing slash decides, in contrast to the two-argument form
// tested above.
TEST(FileURL, TrailingSlashAloneMakesAPlainPathADirectory) {
  EXPECT_FALSE(FileURL::fileURLWithPath("/tmp/x").isDirectory());
  EXPECT_TRUE(FileURL::fileURLWithPath("/tmp/x/").isDirectory());
}

TEST(FileURL, ParentOfAFileEqualsTheDirectoryWithOrWithoutTrailingSlash) {
  // Reduces to /tmp/dir/snapshot.plist: "." drops out and ".." takes "sub" with it, so the parent
  // is /tmp/dir.
  const FileURL file = FileURL::fileURLWithPath("/tmp/dir/./sub/../snapshot.plist").standardized();
  EXPECT_EQ(file.lastPathComponent(), "snapshot.plist");
  for (const char* directory : {"/tmp/dir", "/tmp/dir/", "/tmp/dir//", "/tmp/./dir", "/tmp/x/../dir/"}) {
    // The left side is not standardized again: the parent of a standardized file must already
    // equal each of these spellings once they are reduced.
    EXPECT_EQ(file.deletingLastPathComponent(), FileURL::fileURLWithPath(directory, true).standardized()) << directory;
  }
  // "sub" was cancelled by the ".." after it, so it must not come back as the parent.
  EXPECT_FALSE(file.deletingLastPathComponent() == FileURL::fileURLWithPath("/tmp/dir/sub", true).standardized());
  // Letter case counts in the comparison, whatever the file system does.
  EXPECT_FALSE(file.deletingLastPathComponent() == FileURL::fileURLWithPath("/tmp/Dir", true).standardized());
  // A directory and a file of the same path are different URLs.
  EXPECT_FALSE(FileURL::fileURLWithPath("/tmp/dir", true) == FileURL::fileURLWithPath("/tmp/dir", false));
}

// Taking the last component off a top-level file leaves "/", not an empty path, and the parent of
// "/" is "/" itself, so repeated calls stay at the root.
TEST(FileURL, LastComponentAndParentAtTheTop) {
  const FileURL atRoot = FileURL::fileURLWithPath("/snapshot.plist");
  EXPECT_EQ(atRoot.lastPathComponent(), "snapshot.plist");
  EXPECT_EQ(atRoot.deletingLastPathComponent(), FileURL::fileURLWithPath("/", true));
  EXPECT_EQ(atRoot.deletingLastPathComponent().path(), "/");
  EXPECT_EQ(FileURL::fileURLWithPath("/", true).deletingLastPathComponent().path(), "/");
}

}  // namespace
}  // namespace vesk
