#include "ClipboardSnapshotFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix/FileDescriptor.h"
#include "plist/PropertyListDecoder.h"

namespace vesk {

namespace {

Bytes readRegularFile(const std::string& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  const platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) throw ClipboardSnapshotFileError(path, std::strerror(errno), errno);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw ClipboardSnapshotFileError(path, std::strerror(errno), errno);
  // A device or a pipe could deliver bytes without end.
  if (!S_ISREG(status.st_mode)) throw ClipboardSnapshotFileError(path, "not a regular file", EINVAL);

  Bytes content(static_cast<std::size_t>(status.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() + 4096);  // the file grew since fstat
    const ssize_t n = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ClipboardSnapshotFileError(path, std::strerror(errno), errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  content.resize(filled);
  return content;
}

}  // namespace

ClipboardSnapshotFileError::ClipboardSnapshotFileError(const std::string& path, const std::string& reason, int error)
    : std::runtime_error("cannot read " + path + ": " + reason), error_(error) {}

ClipboardSnapshotHelperResponse decodeClipboardSnapshot(std::span<const std::uint8_t> content) {
  return platform::PropertyListDecoder().decode<ClipboardSnapshotHelperResponse>(content);
}

ClipboardSnapshotHelperResponse readClipboardSnapshotFile(const std::string& path) {
  return decodeClipboardSnapshot(readRegularFile(path));
}

}  // namespace vesk
