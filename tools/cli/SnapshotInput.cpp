#include "SnapshotInput.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "posix/CopyToEnd.h"
#include "posix/PosixFiles.h"

namespace vesk::cli {
namespace {

[[noreturn]] void cannotRead(const std::string& name, int error) {
  throw ClipboardSnapshotFileError(name, std::strerror(error), error);
}

// Closes a descriptor we opened, whichever way we leave.
struct Opened {
  int descriptor;
  ~Opened() {
    if (descriptor >= 0) ::close(descriptor);
  }
};

// The library's reading of `path`, with its errors naming `name` instead.
ClipboardSnapshotHelperResponse readRegularFile(const std::string& path, const std::string& name) {
  try {
    return readClipboardSnapshotFile(path);
  } catch (const ClipboardSnapshotFileError& error) {
    if (path == name) throw;
    const std::string prefix = "cannot read " + path + ": ";
    std::string reason = error.what();
    if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
    throw ClipboardSnapshotFileError(name, reason, error.error());
  }
}

// Reads `descriptor` to its end and decodes what it gave: copied into an
// anonymous file in memory first, which the library then reads as any
// regular file, taking each payload from it into its record without ever
// holding the whole content in this process as well.
ClipboardSnapshotHelperResponse decodeToEnd(int descriptor, const std::string& name) {
  const Opened copy{::memfd_create("clipboard-snapshot", MFD_CLOEXEC)};
  if (copy.descriptor < 0) cannotRead(name, errno);
  try {
    platform::copyToEnd(descriptor, copy.descriptor);
  } catch (const platform::FileError& error) {
    // The copy lives in memory: no room for it is out of memory.
    if (error.error() == ENOMEM || error.error() == ENOSPC || error.error() == EFBIG) throw std::bad_alloc();
    cannotRead(name, error.error());
  }
  return readRegularFile("/proc/self/fd/" + std::to_string(copy.descriptor), name);
}

ClipboardSnapshotHelperResponse readStandardInput(const std::string& name) {
  struct stat status {};
  if (::fstat(STDIN_FILENO, &status) != 0) cannotRead(name, errno);
  // A regular file is read as any other, not copied into memory first; by a
  // path of its own, which reads it from its start, so only when nothing of
  // it was consumed before (and the path can be opened at all).
  if (S_ISREG(status.st_mode) && ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
    const Opened own{::open("/proc/self/fd/0", O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (own.descriptor >= 0) return readRegularFile("/proc/self/fd/" + std::to_string(own.descriptor), name);
  }
  return decodeToEnd(STDIN_FILENO, name);
}

}  // namespace

std::string inputName(const std::string& file) { return file == "-" ? "standard input" : file; }

ClipboardSnapshotHelperResponse readSnapshotInput(const std::string& file) {
  if (file == "-") return readStandardInput(inputName(file));
  struct stat status {};
  // Only a pipe is read to its end here; everything else, missing files
  // included, is the library's to read or refuse.
  if (::stat(file.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
    const Opened pipe{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (pipe.descriptor < 0) cannotRead(file, errno);
    return decodeToEnd(pipe.descriptor, file);
  }
  return readClipboardSnapshotFile(file);
}

bool isTerminalInput(const std::string& file) { return file == "-" && ::isatty(STDIN_FILENO) == 1; }

namespace {

// The item's types: "A", "B" (each once, in the item's order), or none.
std::string typesOf(const ClipboardSnapshotWire::Item& item) {
  std::vector<std::string_view> seen;
  std::string list;
  for (const auto& representation : item.representations) {
    if (std::find(seen.begin(), seen.end(), representation.type) != seen.end()) continue;
    seen.push_back(representation.type);
    if (!list.empty()) list += ", ";
    list += '"' + representation.type + '"';
  }
  return list.empty() ? "none" : list;
}

}  // namespace

std::string holdsFailureMessage(const std::string& name, const std::string& failure) {
  return name + " holds the failure code \"" + failure + "\", not a snapshot";
}

std::string noSuchItemMessage(const std::string& name, std::size_t index, std::size_t count) {
  return name + " has no item " + std::to_string(index) + " (it has " + std::to_string(count) + ")";
}

std::string noSuchTypeMessage(const std::string& name, std::size_t index, const ClipboardSnapshotWire::Item& item,
                              const std::string& type) {
  return "item " + std::to_string(index) + " of " + name + " has no type \"" + type + "\"; it has " + typesOf(item);
}

}  // namespace vesk::cli
