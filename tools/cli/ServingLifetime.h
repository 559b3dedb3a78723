#pragma once

// How a restore or a keeper lives once it owns a clipboard: like `xclip -i`
// and `wl-copy` it returns to the shell at once and serves from a detached
// child, unless asked to stay in the foreground; either way SIGTERM and
// SIGINT end it cleanly.

#include "posix/FileDescriptor.h"

namespace vesk::cli {

// Called first thing in main, before anything is opened: notes which
// descriptors beyond the standard three came from the caller, for
// detachFromCaller to close, and opens /dev/null on any standard descriptor
// the caller left closed, so that nothing of ours lands there.
void recordInheritedDescriptors();

// Blocks SIGTERM and SIGINT and gives a descriptor that becomes readable when
// one arrives, for the serving loop to wait on with everything else. Called
// before the clipboard is taken, so that no signal finds the default action.
platform::FileDescriptor stopSignalDescriptor();

// Raises the soft limit on open descriptors to the hard one: every Wayland
// reader being served holds a pipe of ours, and the compositor's connection
// needs free descriptors to receive them. We poll and never select, so a
// high number is no harm.
void raiseDescriptorLimit();

// Closes the descriptors recordInheritedDescriptors noted, then forks; the
// parent exits with status 0 (the caller has confirmed the ownership), the
// child starts a new session, leaves the working directory and points
// standard input, output and error at /dev/null, then returns. Raises
// std::system_error when the fork fails.
void detachFromCaller();

}  // namespace vesk::cli
