/*
 * Reads a snapshot file, or content already in memory, back into a response. For a file, the
 * opened descriptor and its size go to an image, whose bytes the property list decoder works on.
 * The image is also passed to the decoder when it loads on demand.
 */
#include "ClipboardSnapshotFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plist/PropertyListDecoder.h"
#include "posix/FileDescriptor.h"
#include "SnapshotFileImage.h"

namespace vesk {

namespace {

platform::FileDescriptor openRegularFile(const std::string& path, std::size_t& size) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) throw ClipboardSnapshotFileError(path, std::strerror(errno), errno);
  struct stat status {};
  // Checking the descriptor instead of the path ensures that the file tested is the one read.
  if (::fstat(file.get(), &status) != 0) throw ClipboardSnapshotFileError(path, std::strerror(errno), errno);
  // A device or a pipe could deliver bytes without end.
  if (!S_ISREG(status.st_mode)) throw ClipboardSnapshotFileError(path, "not a regular file", EINVAL);
  // The size is taken once: later growth goes unseen, and a file cut short makes the image's read
  // throw.
  size = static_cast<std::size_t>(status.st_size);
  return file;
}

}  // namespace

ClipboardSnapshotFileError::ClipboardSnapshotFileError(const std::string& path, const std::string& reason, int error)
    : std::runtime_error("cannot read " + path + ": " + reason), error_(error) {}

ClipboardSnapshotHelperResponse decodeClipboardSnapshot(std::span<const std::uint8_t> content) {
  return platform::PropertyListDecoder().decode<ClipboardSnapshotHelperResponse>(content);
}

ClipboardSnapshotHelperResponse readClipboardSnapshotFile(const std::string& path) {
  std::size_t size = 0;
  // Declared before the image so that the descriptor stays open for as long as the image may read
  // through it.
  const platform::FileDescriptor file = openRegularFile(path, size);
  SnapshotFileImage image(file.get(), size, path);
  return platform::PropertyListDecoder().decode<ClipboardSnapshotHelperResponse>(
      image.bytes(), image.loadsOnDemand() ? &image : nullptr);
}

}  // namespace vesk
