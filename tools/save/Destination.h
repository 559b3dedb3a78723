#pragma once

// Where clipboard-snapshot-save puts FILE: its directory opened once, so
// that the name is checked and created in the same place, and the helper's
// file moved there, or copied when it lies on another file system.

#include <optional>
#include <stdexcept>
#include <string>

#include "posix/PosixFiles.h"

namespace vesk::save {

struct Destination {
  platform::FileDescriptor directory;
  std::string name;
};

// FILE's directory and name; nullopt with `problem` set when FILE names no
// file or its directory cannot be opened.
std::optional<Destination> openDestination(const std::string& file, std::string& problem);

// What has the name now, a link itself and not what it points at.
enum class Occupant { none, regularFile, symbolicLink, directory, device, fifo, socket };
Occupant occupantOf(const Destination& destination);

// "a symbolic link", "a directory", ...
std::string describe(Occupant occupant);

// Raised by placeFile when the name holds something other than a regular file.
class NotARegularFile : public std::runtime_error {
 public:
  explicit NotARegularFile(Occupant occupant) : std::runtime_error(describe(occupant)), occupant_(occupant) {}
  Occupant occupant() const { return occupant_; }

 private:
  Occupant occupant_;
};

// Puts the file `sourceName` of `sourceDirectory` under the destination's
// name, whole or not at all: without `force` only where the name is free
// (else FileError with EEXIST), with `force` also over a regular file. The
// source is moved when both directories share a file system and copied
// otherwise; it stays for the caller to remove. Raises NotARegularFile and
// platform::FileError.
void placeFile(const platform::FileDescriptor& sourceDirectory, const std::string& sourceName,
               const Destination& destination, bool force);

}  // namespace vesk::save
