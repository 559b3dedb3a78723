/*
 * Picks the backend by testing Wayland first, and falls back to DISPLAY only without a reached
 * data-control compositor.
 */
#include "BackendChoice.h"

namespace vesk::platform {

Backend chooseBackend(bool waylandNamed, const WaylandCompositor& compositor, bool x11Named) {
  if (waylandNamed && compositor.reached && compositor.dataControl) {
    return compositor.seat ? Backend::wayland : Backend::unavailable;
  }
  return x11Named ? Backend::x11 : Backend::unavailable;
}

}  // namespace vesk::platform
