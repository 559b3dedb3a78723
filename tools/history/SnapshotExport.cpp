/*
 * Encodes a clipboard response as a property list and delivers it either to standard output or to
 * a named file. A file is first written whole under a hidden name in the destination's directory
 * by writeHidden and then given its real name by save::placeFile, so a failed write does not touch
 * what stood there. destinationOf makes the refusals that can be known beforehand, and
 * checkExportDestination runs the same tests early.
 */
#include "SnapshotExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <sysexits.h>
#include <cerrno>
#include <cstring>

#include "Destination.h"
#include "plist/PropertyListEncoder.h"
#include "posix/PosixFiles.h"

namespace vesk::history {
namespace {

constexpr const char* kTerminalOutput = "standard output is a terminal; FILE - needs it redirected to a file or a pipe";

void writeAll(int descriptor, std::span<const std::uint8_t> bytes) {
  // A pipe may take only part of the bytes, so the span shrinks by what was written and the loop
  // goes on with the rest; a call interrupted by a signal is repeated.
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      throw ExportRefusal{EX_IOERR, std::string("cannot write standard output: ") + std::strerror(errno)};
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

save::Destination destinationOf(const std::string& file, bool force) {
  std::string problem;
  auto destination = save::openDestination(file, problem);
  if (!destination) throw ExportRefusal{EX_CANTCREAT, problem};
  const save::Occupant occupant = save::occupantOf(*destination);
  if (occupant != save::Occupant::none && occupant != save::Occupant::regularFile) {
    throw ExportRefusal{EX_CANTCREAT,
                        file + " is " + save::describe(occupant) + ", not a regular file; it is never replaced"};
  }
  if (!force && occupant == save::Occupant::regularFile) {
    throw ExportRefusal{EX_CANTCREAT, file + " exists; --force replaces it"};
  }
  return std::move(*destination);
}

// The whole file under a hidden name beside FILE, complete before anything
// has FILE's name; the hidden name, to be placed.
std::string writeHidden(const save::Destination& destination, platform::FilePieces pieces) {
  for (int attempt = 0;; ++attempt) {
    // The process id keeps concurrent exports apart and the number steps past a name already
    // taken: for snap, process 4711 tries .snap.export-4711-0 first, then -1, up to -15.
    const std::string hidden =
        "." + destination.name + ".export-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    try {
      const platform::FileDescriptor file = platform::writeFileAtomically(destination.directory, hidden, pieces);
      if (!platform::restrictToOwner(file)) throw platform::FileError("restrict the file to its owner", errno);
      return hidden;
    } catch (const platform::FileError& error) {
      if (error.error() != EEXIST || attempt == 15) throw;
    }
  }
}

}  // namespace

void checkExportDestination(const std::string& file, bool force) {
  if (file == "-") {
    if (::isatty(STDOUT_FILENO) == 1) throw ExportRefusal{EX_USAGE, kTerminalOutput};
    return;
  }
  // Called only for what it throws; the opened destination is dropped, and exportSnapshot looks
  // again because FILE may change meanwhile.
  destinationOf(file, force);
}

void exportSnapshot(const ClipboardSnapshotHelperResponse& response, const std::string& file, bool force) {
  if (file == "-" && ::isatty(STDOUT_FILENO) == 1) throw ExportRefusal{EX_USAGE, kTerminalOutput};
  const platform::EncodedPropertyList encoded = platform::PropertyListEncoder().encodeInPieces(response);
  // The spans refer to memory held elsewhere, so encoded and response must live until the last
  // write.
  const std::vector<std::span<const std::uint8_t>> spans = encoded.spans();
  if (file == "-") {
    for (const auto& span : spans) writeAll(STDOUT_FILENO, span);
    return;
  }
  const save::Destination destination = destinationOf(file, force);
  std::string hidden;
  try {
    hidden = writeHidden(destination, platform::FilePieces(spans.data(), spans.size()));
    save::placeFile(destination.directory, hidden, destination, force);
  } catch (const save::NotARegularFile& refused) {
    // Still empty when writeHidden threw, in which case there is no name to remove.
    if (!hidden.empty()) ::unlinkat(destination.directory.get(), hidden.c_str(), 0);
    throw ExportRefusal{EX_CANTCREAT, file + " is " + refused.what() + ", not a regular file; it is never replaced"};
  } catch (const platform::FileError& error) {
    if (!hidden.empty()) ::unlinkat(destination.directory.get(), hidden.c_str(), 0);
    if (error.error() == EEXIST) throw ExportRefusal{EX_CANTCREAT, file + " exists; --force replaces it"};
    throw ExportRefusal{EX_CANTCREAT, "cannot write " + file + ": " + error.what()};
  }
  // Linked into place, the hidden name is left over; renamed, it is gone.
  ::unlinkat(destination.directory.get(), hidden.c_str(), 0);
}

}  // namespace vesk::history
