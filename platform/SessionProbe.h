#pragma once

// Which clipboard this session has, asked once per process: whether a backend
// serves it, what that backend can do, and in words why none can. The commands
// ask this, never a backend by name; the system pasteboard, owners, watchers
// and the keeper's claim (Pasteboard.h, ClipboardOwner.h, ClipboardWatcher.h)
// come from the same answer.

#include <string>

#include "Deadline.h"

namespace vesk::platform {

// What the serving backend can do; all false where none serves.
struct ClipboardAbilities {
  // Owners can ask a clipboard manager to keep their content before they
  // exit (the X11 CLIPBOARD_MANAGER role, ClipboardWatcher::becomeClipboardManager).
  bool clipboardManager = false;
  // A PRIMARY selection beside CLIPBOARD (empty where a compositor's
  // data-control is too old to carry it).
  bool primary = false;
  // An owner's exit is reported apart from its emptying the clipboard
  // (ClipboardChange::ownerGone and cleared).
  bool ownerExitApartFromClear = false;
  // Clipboard names beyond CLIPBOARD and PRIMARY: SECONDARY, and any other
  // name as a selection of its own.
  bool otherNames = false;

  bool operator==(const ClipboardAbilities&) const = default;
};

struct SessionClipboard {
  // Some backend serves this session.
  bool served = false;
  ClipboardAbilities can;
  // Why none serves, as every read, owner, watcher and claim then says it
  // (ClipboardUnavailable); "" where one serves.
  std::string unavailable;
  // Why a capture found the clipboard unavailable, in the terms people set:
  // what DISPLAY, WAYLAND_DISPLAY and WAYLAND_SOCKET name, and what the
  // compositor offers.
  std::string captureUnavailable;
};

// This session's clipboard. The first call reads the environment and, when it
// names a Wayland compositor, asks that compositor what it offers, by
// `deadline` at the latest; the X server is not contacted: where Wayland does
// not serve, DISPLAY alone decides. Every later call, from any thread, gives
// that same answer without asking again, and the first part that needs the
// compositor reuses the connection that asked.
const SessionClipboard& probeSession(Deadline deadline);

}  // namespace vesk::platform
