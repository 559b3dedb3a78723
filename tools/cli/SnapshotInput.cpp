#include "SnapshotInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vesk::cli {
namespace {

constexpr std::size_t kFirstBuffer = std::size_t{64} << 10;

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

// Reads `descriptor` to its end and decodes what it gave. The buffer grows
// by doubling without being filled with zeros first, so that at most the
// content and its copy are ever resident while it grows.
ClipboardSnapshotHelperResponse decodeToEnd(int descriptor, const std::string& name) {
  std::size_t capacity = kFirstBuffer;
  std::size_t used = 0;
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  for (;;) {
    if (used == capacity) {
      auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity * 2);
      std::copy_n(buffer.get(), used, larger.get());
      buffer = std::move(larger);
      capacity *= 2;
    }
    const ssize_t n = ::read(descriptor, buffer.get() + used, capacity - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      cannotRead(name, errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return decodeClipboardSnapshot(std::span<const std::uint8_t>(buffer.get(), used));
}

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

}  // namespace vesk::cli
