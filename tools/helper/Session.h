#pragma once

// What clipboard this session offers, as the helper will choose it (see
// platform/BackendChoice.h): for the note on an X11-only clipboard name, and to
// say why a capture found the clipboard unavailable.

#include <string>

#include "BackendChoice.h"
#include "Deadline.h"

namespace vesk::save {

struct Session {
  std::string waylandDisplay;  // WAYLAND_DISPLAY, or "" when unset
  bool waylandSocket = false;  // WAYLAND_SOCKET is set
  std::string display;         // DISPLAY, or ""
  platform::WaylandCompositor compositor;
  platform::Backend backend = platform::Backend::unavailable;
};

// Reads the environment and, when it names a Wayland compositor, asks that
// compositor what it offers, by `deadline` at the latest. The X server is not
// contacted: where Wayland does not serve, DISPLAY alone decides.
Session probeSession(platform::Deadline deadline);

// Why a capture gave "unavailable", from what the session names and offers.
std::string unavailableReason(const Session& session);

}  // namespace vesk::save
