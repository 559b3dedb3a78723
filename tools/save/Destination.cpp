#include "Destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vesk::save {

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

bool exists(const Destination& destination) {
  struct stat status {};
  return ::fstatat(destination.directory.get(), destination.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

void writeDestination(const Destination& destination, const Bytes& content, bool force) {
  using platform::writeFileAtomically;
  if (!force) {
    writeFileAtomically(destination.directory, destination.name, content);
    return;
  }
  const std::string temporary = "." + destination.name + ".save-" + std::to_string(::getpid());
  writeFileAtomically(destination.directory, temporary, content);
  if (::renameat(destination.directory.get(), temporary.c_str(), destination.directory.get(),
                 destination.name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(destination.directory.get(), temporary.c_str(), 0);
    throw platform::FileError("replace the file", error);
  }
}

}  // namespace vesk::save
