#include "PrivateDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vesk::helper {

PrivateDirectory::PrivateDirectory(const std::string& parent, const std::string& prefix) {
  // The helper compares TMPDIR with its output path lexically, so both are
  // given in one absolute, link-free form.
  char resolved[PATH_MAX];
  if (::realpath(parent.c_str(), resolved) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot use " + parent);
  }
  std::string pattern = std::string(resolved) + "/" + prefix + ".XXXXXX";
  // mkdtemp asks for 0700; the caller's umask of 077 keeps it exactly that.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a private directory in " + parent);
  }
  path_ = pattern;
}

void PrivateDirectory::remove() noexcept {
  if (removed_) return;
  removed_ = true;
  const int descriptor = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor >= 0) {
    if (DIR* directory = ::fdopendir(descriptor)) {
      while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") ::unlinkat(descriptor, name.c_str(), 0);
      }
      ::closedir(directory);
    } else {
      ::close(descriptor);
    }
  }
  ::rmdir(path_.c_str());
}

}  // namespace vesk::helper
