#pragma once

// Restores onto this session's clipboard, chosen as the helper chooses what
// it reads: the Wayland compositor's through data-control when it offers
// that and a seat, otherwise the X11 display's.

#include "RestoreRequest.h"

namespace vesk::restore {

// Returns the exit status; raises RestoreRefusal.
int restoreOnSystemClipboard(const RestoreRequest& request);

}  // namespace vesk::restore
