#pragma once

// The file-system steps of the helper, all relative to one directory
// descriptor: the directory is opened once, checked through that descriptor,
// and the output is created inside it, so that swapping the directory path for
// something else after the check cannot redirect the write.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "Bytes.h"
#include "FileDescriptor.h"

namespace vesk::platform {

struct FileStatus {
  mode_t mode = 0;
  uid_t owner = 0;
};

// Raised by the write steps; carries the step and errno for diagnostics.
class FileError : public std::runtime_error {
 public:
  FileError(const std::string& step, int error);
  int error() const noexcept { return error_; }

 private:
  int error_;
};

// Opens `path` as a directory handle (O_PATH) without following a symbolic
// link at its last component; nullopt when that fails (errno is set).
std::optional<FileDescriptor> openDirectoryNoFollow(const std::string& path);

// The status of the opened directory itself.
std::optional<FileStatus> statusOf(const FileDescriptor& directory);

// lstat of `name` inside the directory: 0 and `status` filled, or the errno.
int statusAt(const FileDescriptor& directory, const std::string& name, FileStatus& status);

// Writes `bytes` to `name` inside the directory in one atomic step: the data
// goes to an unnamed file (or, where the file system has none, an exclusively
// created hidden file) that is linked into place only when complete. The name
// is never replaced: if something appeared there since it was checked, the
// write fails. On failure nothing is left behind. Returns the placed file,
// still open, created with mode 0600.
FileDescriptor writeFileAtomically(const FileDescriptor& directory, const std::string& name, const Bytes& bytes);

// The file's content as pieces written one after another (gathered writes,
// so that large payloads go to the file from where they lie, uncopied).
using FilePieces = std::span<const std::span<const std::uint8_t>>;

// The same atomic write, of the pieces in order.
FileDescriptor writeFileAtomically(const FileDescriptor& directory, const std::string& name, FilePieces pieces);

// Owner read and write, nothing else; false when the change fails.
bool restrictToOwner(const FileDescriptor& file);

}  // namespace vesk::platform
