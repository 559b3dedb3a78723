#pragma once

// The X11 selections as pasteboards: a pasteboard's name is its selection
// atom's name ("CLIPBOARD", "PRIMARY", ...).

#include <memory>

#include "Pasteboard.h"

namespace vesk::platform {

// The service of the X11 display named by DISPLAY. Raises PasteboardUnavailable
// from pasteboardWithName when the display cannot be reached.
std::unique_ptr<PasteboardService> makeX11PasteboardService();

}  // namespace vesk::platform
