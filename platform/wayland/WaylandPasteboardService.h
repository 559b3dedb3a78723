#pragma once

// The Wayland selections as pasteboards, read through data-control:
// "CLIPBOARD" is the regular selection, "PRIMARY" the primary selection.

#include <memory>

#include "Pasteboard.h"
#include "WaylandConnection.h"

namespace vesk::platform {

// The service of the compositor behind `connection`, which must offer
// data-control and a seat (see WaylandConnection::open).
std::unique_ptr<PasteboardService> makeWaylandPasteboardService(std::shared_ptr<wayland::WaylandConnection> connection);

}  // namespace vesk::platform
