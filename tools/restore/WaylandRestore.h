#pragma once

// Restoring a snapshot item onto a Wayland selection through data-control.

#include <memory>

#include "RestoreRequest.h"

namespace vesk::platform::wayland {
class WaylandConnection;
}

namespace vesk::restore {

// As restoreOnX11, on the compositor's "CLIPBOARD" (the regular selection)
// or "PRIMARY"; other names are a usage error here.
int restoreOnWayland(std::shared_ptr<platform::wayland::WaylandConnection> connection,
                     const RestoreRequest& request);

}  // namespace vesk::restore
