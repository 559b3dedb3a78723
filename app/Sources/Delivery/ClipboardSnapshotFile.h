#pragma once

// What a consuming application calls to read a snapshot file back: one call
// gives either the complete response or an error that says what is wrong.
// A response with `snapshot` means the capture succeeded; one with `failure`
// holds the code that says why it did not.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "ClipboardSnapshotHelperResponse.h"
#include "plist/DecodingError.h"

namespace vesk {

// The file could not be read at all: it is missing, not permitted, not a
// regular file, or reading it failed. `error()` is the errno value.
class ClipboardSnapshotFileError : public std::runtime_error {
 public:
  ClipboardSnapshotFileError(const std::string& path, const std::string& reason, int error);
  int error() const noexcept { return error_; }

 private:
  int error_;
};

// Reads and decodes the snapshot file at `path`. Raises
// ClipboardSnapshotFileError when the file cannot be read and
// platform::DecodingError when its content is not a valid snapshot.
ClipboardSnapshotHelperResponse readClipboardSnapshotFile(const std::string& path);

// Decodes a snapshot file's content already in memory; raises
// platform::DecodingError when it is not a valid snapshot.
ClipboardSnapshotHelperResponse decodeClipboardSnapshot(std::span<const std::uint8_t> content);

}  // namespace vesk
