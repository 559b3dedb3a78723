#pragma once

// Writing one history entry as a snapshot file, the way the helper writes
// them, so that clipboard-snapshot-dump and clipboard-snapshot-restore read
// it: a binary property list of a ClipboardSnapshotHelperResponse, large
// payloads written from where they lie. FILE gets mode 0600, appears only
// when complete and is never replaced unless `force`, and then only a
// regular file, atomically (as clipboard-snapshot-save places its FILE);
// "-" is standard output, which must not be a terminal.

#include <string>

#include "ClipboardSnapshotHelperResponse.h"

namespace vesk::history {

// The exit status and the one line for standard error.
struct ExportRefusal {
  int status;
  std::string message;
};

// Raises ExportRefusal: EX_USAGE for a terminal as standard output,
// EX_CANTCREAT when FILE exists (without `force`), is not a regular file or
// cannot be created, EX_IOERR when standard output cannot be written.
void exportSnapshot(const ClipboardSnapshotHelperResponse& response, const std::string& file, bool force);

// Whether exporting to FILE is refused before anything is read: "-" with a
// terminal as standard output, or a FILE that exists (without `force`) or
// is not a regular file. Raises ExportRefusal as above.
void checkExportDestination(const std::string& file, bool force);

}  // namespace vesk::history
