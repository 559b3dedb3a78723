// The one call a consumer makes: a readable file gives the response or a
// DecodingError; a file that cannot be read gives ClipboardSnapshotFileError,
// and a pipe or a device is refused rather than read without end.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ClipboardSnapshotFile.h"
#include "plist/PropertyListEncoder.h"
#include "SnapshotFileImage.h"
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

// Past the size read whole, the file is read in blocks as the reader reaches
// them and payloads go straight into their records: every byte must still
// arrive where it belongs, across block boundaries and in blocks read both ways.
TEST(SnapshotFile, LargeFileReadsBackExactly) {
  TemporaryDirectory directory;
  const auto patterned = [](std::size_t size, unsigned seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 11));
    return bytes;
  };
  ClipboardSnapshotWire snapshot{3, {}, 0, 0};
  snapshot.items.push_back({{{"image/png", patterned(SnapshotFileImage::kWholeFileBytes + 12345, 1)},
                             {"text/plain", patterned(5, 2)},
                             {"application/x-empty", {}}}});
  ClipboardSnapshotWire::Item many;
  for (unsigned i = 0; i < 300; ++i) {
    std::string type = "t";
    type.append(std::to_string(i));
    many.representations.push_back({type, patterned(i * 97, i)});
  }
  snapshot.items.push_back(many);
  snapshot.items.push_back({{{"image/tiff", patterned(SnapshotFileImage::kBlockBytes * 3 + 1, 9)}}});
  const ClipboardSnapshotHelperResponse response{snapshot, std::nullopt};
  const Bytes file = platform::PropertyListEncoder().encode(response);
  ASSERT_GT(file.size(), SnapshotFileImage::kWholeFileBytes);
  writeBytes(directory / "snapshot.plist", file);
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
      {directory.path(), EINVAL},    // a directory
      {directory / "pipe", EINVAL},  // would block or never end
      {"/dev/zero", EINVAL},         // never ends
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
