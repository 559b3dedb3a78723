#include "PrivateDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "posix/FileDescriptor.h"

namespace vesk::helper {
namespace {

// Tries for a directory that a sweep in another process took between its
// making and its locking (it removes it): each try is a new name.
constexpr int kAttempts = 8;

// How mkdtemp names a directory for `prefix`: the prefix, a dot and six
// characters.
bool namedFor(const std::string& name, const std::string& prefix) {
  return name.size() == prefix.size() + 7 && name.compare(0, prefix.size(), prefix) == 0 &&
         name[prefix.size()] == '.' && name.find('/') == std::string::npos;
}

// The names directly inside the directory `descriptor`, "." and ".." left
// out. Read through a descriptor of its own, so that the one given (and any
// lock held on it) stays as it is.
std::vector<std::string> entriesOf(int descriptor) {
  std::vector<std::string> names;
  const int listing = ::openat(descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* directory = ::fdopendir(listing);
  if (directory == nullptr) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(directory);
  return names;
}

// Unlinks what is directly inside the directory `descriptor`. unlinkat
// without AT_REMOVEDIR removes a link as a link and refuses a directory,
// which then keeps its parent from being removed.
void empty(int descriptor) {
  for (const std::string& name : entriesOf(descriptor)) ::unlinkat(descriptor, name.c_str(), 0);
}

bool sameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether `name` in `parent` still is the directory open as `descriptor`.
bool stillNamed(int parent, const char* name, int descriptor) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(descriptor, &opened) == 0 && ::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         sameFile(opened, named);
}

// Removes `name` in `parent` when it is a stale directory (removeStale).
bool removeIfStale(int parent, const std::string& name) {
  // O_NOFOLLOW and O_DIRECTORY refuse a link and anything but a directory
  // before anything is opened (O_NONBLOCK all the same, for a FIFO).
  const platform::FileDescriptor directory(
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!directory) return false;
  struct stat status {};
  if (::fstat(directory.get(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & 07777) != 0700) {
    return false;
  }
  // Locked: its maker still holds it. Any other failure (no locks on this
  // file system) tells nothing either, and nothing is removed.
  if (::flock(directory.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // Held by us from here on; still the entry that was looked at.
  if (!stillNamed(parent, name.c_str(), directory.get())) return false;
  // The helper makes no directory: one that holds a directory is not one of
  // ours as the helper left it, and is left whole.
  const std::vector<std::string> entries = entriesOf(directory.get());
  for (const std::string& entry : entries) {
    struct stat inside {};
    if (::fstatat(directory.get(), entry.c_str(), &inside, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(inside.st_mode)) {
      return false;
    }
  }
  for (const std::string& entry : entries) ::unlinkat(directory.get(), entry.c_str(), 0);
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

PrivateDirectory::PrivateDirectory(const std::string& parent, const std::string& prefix) {
  // The helper compares TMPDIR with its output path lexically, so both are
  // given in one absolute, link-free form.
  char resolved[PATH_MAX];
  if (::realpath(parent.c_str(), resolved) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot use " + parent);
  }
  removeStale(resolved, prefix);
  for (int attempt = 1;; ++attempt) {
    std::string pattern = std::string(resolved) + "/" + prefix + ".XXXXXX";
    // mkdtemp asks for 0700; the caller's umask of 077 keeps it exactly that.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot make a private directory in " + parent);
    }
    // Unlocked until flock returns: a sweep may take it in between, and then
    // removes it. Such a directory is left to that sweep and another made.
    platform::FileDescriptor descriptor(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor) {
      const int error = errno;
      if (error != ENOENT) {
        ::rmdir(pattern.c_str());
        throw std::system_error(error, std::generic_category(), "cannot open the private directory in " + parent);
      }
    } else if (::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error != EWOULDBLOCK && error != EINTR) {
        // A file system without locks: the directory serves all the same,
        // and no sweep ever takes it for stale.
        path_ = std::move(pattern);
        return;
      }
    } else if (stillNamed(AT_FDCWD, pattern.c_str(), descriptor.get())) {
      path_ = std::move(pattern);
      descriptor_ = std::move(descriptor);
      return;
    }
    if (attempt == kAttempts) {
      throw std::system_error(EAGAIN, std::generic_category(),
                              "cannot make a private directory in " + parent + ": each one was taken at once");
    }
  }
}

void PrivateDirectory::remove() noexcept {
  if (removed_) return;
  removed_ = true;
  if (descriptor_) {
    empty(descriptor_.get());
  } else if (const platform::FileDescriptor descriptor(
                 ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
             descriptor) {
    empty(descriptor.get());
  }
  ::rmdir(path_.c_str());
  // Locked until it is gone, so that no sweep finds it unlocked on the way.
  descriptor_ = platform::FileDescriptor();
}

std::size_t PrivateDirectory::removeStale(const std::string& parent, const std::string& prefix) noexcept {
  try {
    const platform::FileDescriptor directory(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) return 0;
    std::size_t removed = 0;
    // Listed first, then removed: never while the listing is read.
    for (const std::string& name : entriesOf(directory.get())) {
      if (namedFor(name, prefix) && removeIfStale(directory.get(), name)) ++removed;
    }
    return removed;
  } catch (...) {
    // Out of memory for a name: what was not looked at waits for the next sweep.
    return 0;
  }
}

}  // namespace vesk::helper
