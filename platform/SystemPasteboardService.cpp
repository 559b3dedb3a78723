// Which clipboard the helper reads on this desktop.

#include "Pasteboard.h"
#include "x11/X11PasteboardService.h"

namespace vesk::platform {

std::unique_ptr<PasteboardService> makeSystemPasteboardService() { return makeX11PasteboardService(); }

}  // namespace vesk::platform
