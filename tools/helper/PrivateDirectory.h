#pragma once

// A fresh directory of mode 0700 for one helper run, removed with what the
// helper left in it. The helper accepts only such a directory as TMPDIR.
//
// A process killed outright (SIGKILL, a crash, the machine's power) removes
// nothing, and what it leaves is clipboard content. So each directory is
// locked (flock) by the process that made it for as long as it exists, and a
// directory of the same prefix that nobody holds locked is stale: its maker
// is gone, and the next one to make a directory of that prefix in the same
// parent removes it.

#include <cstddef>
#include <string>

#include "posix/FileDescriptor.h"

namespace vesk::helper {

// The prefixes of save's and keep's directories: each command removes the
// stale directories of its own.
inline constexpr char kSaveDirectoryPrefix[] = "clipboard-snapshot-save";
inline constexpr char kKeepDirectoryPrefix[] = "clipboard-snapshot-keep";

class PrivateDirectory {
 public:
  // Makes the directory inside `parent`, its name `prefix`, a dot and a
  // random ending, and holds its lock; removes the stale directories of
  // `prefix` in `parent` first (removeStale). Raises std::system_error on
  // failure.
  explicit PrivateDirectory(const std::string& parent, const std::string& prefix = kSaveDirectoryPrefix);
  ~PrivateDirectory() { remove(); }
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  // An absolute path.
  const std::string& path() const { return path_; }

  // Removes the files directly inside (the helper makes no subdirectories)
  // and the directory itself, then lets its lock go; safe to call more than
  // once.
  void remove() noexcept;

  // Removes every stale directory of `prefix` directly inside `parent`: a
  // real directory (never one a link names) named as the constructor names
  // them, owned by the effective user, of mode 0700 and locked by nobody,
  // with the files in it. Anything else is left as it is, and so is a
  // directory that holds a directory. Returns how many were removed; never
  // raises (a parent that cannot be read has none).
  static std::size_t removeStale(const std::string& parent, const std::string& prefix) noexcept;

 private:
  std::string path_;
  // The directory, open and locked while it exists; none where the file
  // system has no locks (it then cannot be told stale, and is never taken
  // for stale either).
  platform::FileDescriptor descriptor_;
  bool removed_ = false;
};

}  // namespace vesk::helper
