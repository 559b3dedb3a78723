#pragma once

// The X11 selections as pasteboards: a pasteboard's name is its selection
// atom's name ("CLIPBOARD", "PRIMARY", ...).

#include <memory>

#include "Pasteboard.h"

namespace vesk::platform {

// The service of the X11 display named by DISPLAY; no wait of it, connecting
// included, lasts past `runDeadline`. Raises ClipboardUnavailable from
// pasteboardWithName when the display cannot be reached by then.
std::unique_ptr<PasteboardService> makeX11PasteboardService(Deadline runDeadline);

}  // namespace vesk::platform
