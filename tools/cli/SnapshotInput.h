#pragma once

// The snapshot FILE that dump and restore read: a regular file as the record
// library reads it, or a pipe ("-" for standard input, /dev/stdin, a named
// FIFO, a shell's <(...)) read to its end, so that a snapshot can come
// straight from another command.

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

// The item's types for a message: "A", "B" (each once, in the item's
// order), or none.
std::string typesOf(const ClipboardSnapshotWire::Item& item);

}  // namespace vesk::cli
