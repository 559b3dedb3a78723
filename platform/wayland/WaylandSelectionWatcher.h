#pragma once

// Watching a Wayland selection change hands, for the keeper: the data-control
// device's selection events on a connection of the watcher's own, and the one
// keeper's claim on a compositor, a lock file in the user's runtime directory.

#include <memory>
#include <string>

#include "ClipboardWatcher.h"

namespace vesk::platform {

// A watcher of the selection `name` ("CLIPBOARD" or "PRIMARY") of the
// compositor that WAYLAND_DISPLAY (or WAYLAND_SOCKET) names. The selection as
// it stands when watching starts is no change. Raises ClipboardNameRefused for
// any other name, and ClipboardUnavailable when the compositor cannot be
// reached, offers no data-control device, or (for PRIMARY) no primary
// selection.
std::unique_ptr<ClipboardWatcher> makeWaylandClipboardWatcher(const std::string& name);

// The claim to keep the clipboards of WAYLAND_DISPLAY's compositor: an flock
// on "$XDG_RUNTIME_DIR/vesk-clipboard-keep-<display>.lock". Raises
// KeeperAlreadyRunning, and ClipboardUnavailable without a runtime directory
// or a WAYLAND_DISPLAY (a socket handed over in WAYLAND_SOCKET alone names no
// compositor another process could tell, and serves one connection only).
std::unique_ptr<KeeperClaim> claimWaylandKeeper();

namespace wayland {

// The name of the lock file for the compositor `display` (as WAYLAND_DISPLAY
// gives it) in `runtimeDirectory`: the socket's name when it lies in that
// directory, otherwise its path made into one file name ('%' and '/' written
// as %25 and %2F), or a hash of it where that is too long.
std::string keeperLockName(const std::string& display, const std::string& runtimeDirectory);

}  // namespace wayland

}  // namespace vesk::platform
