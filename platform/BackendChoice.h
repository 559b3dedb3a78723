#pragma once

// The rule behind probeSession (SessionProbe.h), inside platform/ only: which
// backend serves the session, decided from what its environment names and
// what its Wayland compositor offers. A new backend is one value and its rule
// here, and one case in SessionProbe.cpp.

#include <string>

#include "SessionProbe.h"

namespace vesk::platform {

enum class Backend {
  wayland,      // the compositor's selections, through ext- or wlr-data-control
  x11,          // the X11 selections of DISPLAY (XWayland's too)
  unavailable,  // nothing to read or own: every read gives "unavailable"
};

// What the Wayland compositor offers; all false when none was reached.
struct WaylandCompositor {
  bool reached = false;
  bool dataControl = false;
  bool seat = false;
};

// `waylandNamed`: WAYLAND_DISPLAY or WAYLAND_SOCKET is set and not empty;
// `x11Named`: DISPLAY is. A compositor with a data-control protocol (either
// one) and a seat is read natively. A compositor without data-control (GNOME's) leaves the choice to
// DISPLAY, which then reaches its clipboard through XWayland. One with
// data-control but no seat has no clipboard to read, and never hands over to
// X11, whose view of a data-control compositor's clipboard is partial.
Backend chooseBackend(bool waylandNamed, const WaylandCompositor& compositor, bool x11Named);

// What the session's environment names; "" or false where unset or empty.
struct SessionNames {
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  bool waylandSocket = false;  // WAYLAND_SOCKET
  std::string display;         // DISPLAY
};

// What probeSession answers for a session naming `names` whose compositor
// offers `compositor`, without asking anyone.
SessionClipboard describeSession(const SessionNames& names, const WaylandCompositor& compositor);

}  // namespace vesk::platform
