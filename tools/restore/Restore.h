#pragma once

// Restoring a snapshot item onto this session's clipboard, whichever backend
// owns it (see platform/ClipboardOwner.h).

#include "RestoreRequest.h"

namespace vesk::restore {

// Takes the clipboard (or clears it when there are no offers), detaches
// unless in the foreground, and serves until another client takes it or
// SIGTERM/SIGINT arrive; returns the exit status, 0. Raises RestoreRefusal
// when it cannot, and when the display or compositor is lost while serving.
int restoreOnSystemClipboard(const RestoreRequest& request);

}  // namespace vesk::restore
