#pragma once

// Where clipboard-snapshot-save puts FILE: its directory opened once, so
// that the name is checked and created in the same place.

#include <optional>
#include <string>

#include "Bytes.h"
#include "posix/PosixFiles.h"

namespace vesk::save {

struct Destination {
  platform::FileDescriptor directory;
  std::string name;
};

// FILE's directory and name; nullopt with `problem` set when FILE names no
// file or its directory cannot be opened.
std::optional<Destination> openDestination(const std::string& file, std::string& problem);

// Whether anything, a dangling symbolic link included, has the name.
bool exists(const Destination& destination);

// Writes `content` under the name: exclusively, or with `force` through a
// temporary name renamed over it, so that readers see the old file or the
// new one and never a part. Raises platform::FileError.
void writeDestination(const Destination& destination, const Bytes& content, bool force);

}  // namespace vesk::save
