#pragma once

// The snapshot FILE that dump and restore read: a regular file as the record
// library reads it, or a pipe ("-" for standard input, /dev/stdin, a named
// FIFO, a shell's <(...)) read to its end, so that a snapshot can come
// straight from another command.

#include <cstddef>
#include <string>

#include "ClipboardSnapshotFile.h"

namespace vesk::cli {

// What messages call FILE: "standard input" for "-", the path otherwise.
std::string inputName(const std::string& file);

// Reads and decodes FILE; "-" is standard input. A pipe (or whatever else
// standard input is) is copied to its end into an anonymous file in memory
// and read from there; a regular file, standard input included, is read as
// readClipboardSnapshotFile reads it. Either way the content is not held in
// the process beside the records decoded from it. Raises
// ClipboardSnapshotFileError (naming inputName(file)) when it cannot be read,
// platform::DecodingError when it is not a valid snapshot.
ClipboardSnapshotHelperResponse readSnapshotInput(const std::string& file);

// Whether FILE is "-" with a terminal on standard input: nobody types a
// snapshot, so the commands refuse that instead of waiting for one.
bool isTerminalInput(const std::string& file);
inline constexpr const char* kTerminalInputRefusal = "standard input is a terminal; give FILE, or pipe a snapshot to -";

// What dump and restore say when the snapshot `name` lacks what was asked
// for: it holds a failure code; it has no item `index` of `count`; its item
// `index` has no representation of `type` (the line names the types it has).
std::string holdsFailureMessage(const std::string& name, const std::string& failure);
std::string noSuchItemMessage(const std::string& name, std::size_t index, std::size_t count);
std::string noSuchTypeMessage(const std::string& name, std::size_t index, const ClipboardSnapshotWire::Item& item,
                              const std::string& type);

}  // namespace vesk::cli
