#include "Destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix/CopyToEnd.h"

namespace vesk::save {
namespace {

using platform::FileDescriptor;
using platform::FileError;

// Where a hard link cannot join the two directories (another file system, or
// one without hard links), the file is copied instead.
bool linkImpossible(int error) { return error == EXDEV || error == EPERM || error == EMLINK || error == EOPNOTSUPP; }

FileDescriptor openSource(const FileDescriptor& directory, const std::string& name) {
  FileDescriptor source(::openat(directory.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!source) throw FileError("open the snapshot", errno);
  return source;
}

// A hidden file next to the name, created exclusively, for a copy that is
// then renamed or linked into place.
std::string createHidden(const Destination& destination, FileDescriptor& file) {
  for (int attempt = 0;; ++attempt) {
    const std::string name =
        "." + destination.name + ".save-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    file = FileDescriptor(::openat(destination.directory.get(), name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (file) return name;
    if (errno != EEXIST || attempt == 15) throw FileError("create a temporary file", errno);
  }
}

// The copy under a hidden name, then `finish` from that name to the real one;
// the hidden name is gone on every path.
template <typename Finish>
void copyThroughHiddenFile(const FileDescriptor& source, const Destination& destination, Finish finish) {
  FileDescriptor copy;
  const std::string hidden = createHidden(destination, copy);
  try {
    platform::copyToEnd(source.get(), copy.get());
    finish(hidden);
  } catch (...) {
    ::unlinkat(destination.directory.get(), hidden.c_str(), 0);
    throw;
  }
}

// Without --force: a copy that appears under the name only when complete,
// and never over anything already there.
void copyExclusively(const FileDescriptor& source, const Destination& destination) {
  const int directory = destination.directory.get();
  FileDescriptor unnamed(::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (unnamed) {
    platform::copyToEnd(source.get(), unnamed.get());
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed.get());
    if (::linkat(AT_FDCWD, self.c_str(), directory, destination.name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      throw FileError("link into place", errno);
    }
    return;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw FileError("create an unnamed file", errno);
  copyThroughHiddenFile(source, destination, [&](const std::string& hidden) {
    if (::linkat(directory, hidden.c_str(), directory, destination.name.c_str(), 0) != 0) {
      throw FileError("link into place", errno);
    }
    ::unlinkat(directory, hidden.c_str(), 0);
  });
}

void refuseAnythingButARegularFile(const Destination& destination) {
  const Occupant occupant = occupantOf(destination);
  if (occupant != Occupant::none && occupant != Occupant::regularFile) throw NotARegularFile(occupant);
}

}  // namespace

std::optional<Destination> openDestination(const std::string& file, std::string& problem) {
  const auto slash = file.rfind('/');
  Destination destination;
  destination.name = slash == std::string::npos ? file : file.substr(slash + 1);
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  if (destination.name.empty() || destination.name == "." || destination.name == "..") {
    problem = file + " does not name a file";
    return std::nullopt;
  }
  auto opened = platform::openDirectoryNoFollow(directory);
  if (!opened) {
    // The directory may itself be a symbolic link, which is fine for FILE.
    const int descriptor = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
      problem = "cannot use the directory " + directory + ": " + std::strerror(errno);
      return std::nullopt;
    }
    opened.emplace(descriptor);
  }
  destination.directory = std::move(*opened);
  return destination;
}

Occupant occupantOf(const Destination& destination) {
  struct stat status {};
  if (::fstatat(destination.directory.get(), destination.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return Occupant::none;
  }
  switch (status.st_mode & S_IFMT) {
    case S_IFREG:
      return Occupant::regularFile;
    case S_IFLNK:
      return Occupant::symbolicLink;
    case S_IFDIR:
      return Occupant::directory;
    case S_IFCHR:
    case S_IFBLK:
      return Occupant::device;
    case S_IFIFO:
      return Occupant::fifo;
    default:
      return Occupant::socket;
  }
}

std::string describe(Occupant occupant) {
  switch (occupant) {
    case Occupant::none:
      return "nothing";
    case Occupant::regularFile:
      return "a regular file";
    case Occupant::symbolicLink:
      return "a symbolic link";
    case Occupant::directory:
      return "a directory";
    case Occupant::device:
      return "a device";
    case Occupant::fifo:
      return "a FIFO";
    case Occupant::socket:
      return "a socket";
  }
  return "something else";
}

void placeFile(const FileDescriptor& sourceDirectory, const std::string& sourceName, const Destination& destination,
               bool force) {
  refuseAnythingButARegularFile(destination);
  const int directory = destination.directory.get();
  const char* name = destination.name.c_str();
  if (!force) {
    // A hard link never replaces a name, so whatever appeared there since the
    // check stays as it is.
    if (::linkat(sourceDirectory.get(), sourceName.c_str(), directory, name, 0) == 0) return;
    if (errno == EEXIST) {
      refuseAnythingButARegularFile(destination);
      throw FileError("link into place", EEXIST);
    }
    if (!linkImpossible(errno)) throw FileError("link into place", errno);
    copyExclusively(openSource(sourceDirectory, sourceName), destination);
    return;
  }
  // rename replaces the directory entry itself: had the regular file checked
  // above been swapped for a symbolic link since, the link would be replaced,
  // never written through; a directory makes the rename fail.
  if (::renameat(sourceDirectory.get(), sourceName.c_str(), directory, name) == 0) return;
  if (errno != EXDEV) throw FileError("replace the file", errno);
  copyThroughHiddenFile(openSource(sourceDirectory, sourceName), destination, [&](const std::string& hidden) {
    if (::renameat(directory, hidden.c_str(), directory, name) != 0) throw FileError("replace the file", errno);
  });
}

}  // namespace vesk::save
