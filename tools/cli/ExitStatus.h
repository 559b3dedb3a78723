#pragma once

// The exit statuses of the clipboard-snapshot commands: sysexits, as the
// helper's own, plus the one status of ours below 64.

#include <sysexits.h>

namespace vesk::cli {

// clipboard-snapshot-save: FILE was written, but holds the helper's failure
// code instead of a snapshot.
inline constexpr int kSavedFailureCode = 1;

}  // namespace vesk::cli
