// The one call a consumer makes: a readable file gives the response or a
// DecodingError; a file that cannot be read gives ClipboardSnapshotFileError,
// and a pipe or a device is refused rather than read without end.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ClipboardSnapshotFile.h"
#include "plist/PropertyListEncoder.h"
#include "TemporaryDirectory.h"

namespace vesk {
namespace {

using testing::TemporaryDirectory;

void writeBytes(const std::string& path, const Bytes& bytes) {
  testing::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

TEST(SnapshotFile, ReadsAFileTheHelperWouldWrite) {
  TemporaryDirectory directory;
  ClipboardSnapshotWire snapshot{12, {{{{"UTF8_STRING", {'o', 'k'}}}}}, 1, 2};
  const ClipboardSnapshotHelperResponse response{snapshot, std::nullopt};
  writeBytes(directory / "snapshot.plist", platform::PropertyListEncoder().encode(response));
  ::chmod((directory / "snapshot.plist").c_str(), 0600);
  EXPECT_EQ(readClipboardSnapshotFile(directory / "snapshot.plist"), response);
}

TEST(SnapshotFile, ContentThatIsNoSnapshotIsADecodingError) {
  TemporaryDirectory directory;
  testing::writeFile(directory / "empty.plist", "");
  EXPECT_THROW(readClipboardSnapshotFile(directory / "empty.plist"), platform::DecodingError);
}

TEST(SnapshotFile, FilesThatCannotBeReadAreFileErrors) {
  TemporaryDirectory directory;
  ASSERT_EQ(::mkfifo((directory / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("missing", (directory / "dangling").c_str()), 0);
  const struct {
    std::string path;
    int error;
  } rows[] = {
      {directory / "missing.plist", ENOENT},
      {directory / "dangling", ENOENT},
      {directory.path(), EINVAL},     // a directory
      {directory / "pipe", EINVAL},   // would block or never end
      {"/dev/zero", EINVAL},          // never ends
      {directory / "missing/x", ENOENT},
  };
  for (const auto& row : rows) {
    try {
      readClipboardSnapshotFile(row.path);
      ADD_FAILURE() << row.path << " was read";
    } catch (const ClipboardSnapshotFileError& error) {
      EXPECT_EQ(error.error(), row.error) << row.path << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find(row.path), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vesk
