#pragma once

// The X11 selections as pasteboards: a pasteboard's name is its selection
// atom's name ("CLIPBOARD", "PRIMARY", ...).

#include <memory>

#include "Pasteboard.h"

namespace vesk::platform {

// The service of the X11 display named by DISPLAY; no wait of it, connecting
// included, lasts past `runDeadline`. Raises PasteboardUnavailable from
// pasteboardWithName when the display cannot be reached by then.
std::unique_ptr<PasteboardService> makeX11PasteboardService(PasteboardDeadline runDeadline);

}  // namespace vesk::platform
