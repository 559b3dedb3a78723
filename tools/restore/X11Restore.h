#pragma once

// Restoring a snapshot item onto an X11 selection.

#include "RestoreRequest.h"

namespace vesk::restore {

// Takes the selection (or clears it when there are no offers), detaches
// unless in the foreground, and serves until another client takes it or
// SIGTERM/SIGINT arrive; returns the exit status, 0. Raises RestoreRefusal
// when it cannot, and when the display is lost while serving.
int restoreOnX11(const RestoreRequest& request);

}  // namespace vesk::restore
