// Which clipboard this desktop has, for reading and owning alike: the Wayland
// compositor's, natively, when it offers data-control and a seat; otherwise
// the X11 display's (GNOME's XWayland included); otherwise none (see
// BackendChoice.h). Each backend is one case below.

#include <cstdlib>
#include <functional>
#include <string>

#include "BackendChoice.h"
#include "ClipboardOwner.h"
#include "ClipboardWatcher.h"
#include "Pasteboard.h"
#include "wayland/WaylandPasteboardService.h"
#include "wayland/WaylandSelectionSource.h"
#include "wayland/WaylandSelectionWatcher.h"
#include "x11/X11PasteboardService.h"
#include "x11/X11SelectionOwner.h"
#include "x11/X11SelectionWatcher.h"

namespace vesk::platform {
namespace {

// A variable set to the empty string counts as unset, so WAYLAND_DISPLAY="" does not lead to a
// connection attempt.
bool named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// No clipboard here: every pasteboard is unavailable, and so is owning.
class UnavailablePasteboardService final : public PasteboardService {
 public:
  explicit UnavailablePasteboardService(std::string reason) : reason_(std::move(reason)) {}
  std::unique_ptr<Pasteboard> pasteboardWithName(const std::string&) override { throw ClipboardUnavailable(reason_); }

 private:
  // An owned copy, since the text passed in belongs to a closure that may be gone before
  // pasteboardWithName throws.
  std::string reason_;
};

// The chosen backend's parts, bound to what choosing it reached already.
struct SystemBackend {
  // Takes no argument: the connection, the deadline or the reason it needs is already bound in.
  std::function<std::unique_ptr<PasteboardService>()> reader;
  std::function<std::unique_ptr<ClipboardOwner>(const std::string& name)> owner;
  std::function<std::unique_ptr<ClipboardWatcher>(const std::string& name)> watcher;
  std::function<std::unique_ptr<KeeperClaim>()> claim;
};

// Settles the backend once and returns closures that build its parts later. Wayland is actually
// contacted here, and only when a variable names it; for X11 just the presence of DISPLAY is
// looked at, so an unreachable X server shows up later, when a part is used.
SystemBackend chooseSystemBackend(Deadline deadline) {
  const bool waylandNamed = named("WAYLAND_DISPLAY") || named("WAYLAND_SOCKET");
  std::shared_ptr<wayland::WaylandConnection> connection;
  if (waylandNamed) connection = wayland::WaylandConnection::open(deadline);
  // The null test comes first in both conditions, so a connection that failed to open, or was not
  // tried, gives three false flags instead of a null dereference.
  const WaylandCompositor compositor{connection != nullptr, connection && connection->dataControlManager(),
                                     connection && connection->firstSeat()};
  switch (chooseBackend(waylandNamed, compositor, named("DISPLAY"))) {
    case Backend::wayland:
      // The reader and owner closures share the connection opened above and keep it alive as long
      // as they exist. The watcher and claim functions are stored as they are and do not receive
      // it.
      return {[connection] { return makeWaylandPasteboardService(connection); },
              [connection](const std::string& name) { return makeWaylandClipboardOwner(connection, name); },
              makeWaylandClipboardWatcher, claimWaylandKeeper};
    case Backend::x11:
      // The deadline is bound into the reader alone; the other three are stored without one.
      return {[deadline] { return makeX11PasteboardService(deadline); }, makeX11ClipboardOwner, makeX11ClipboardWatcher,
              claimX11Keeper};
    case Backend::unavailable:
      break;
  }
  const std::string reason = compositor.dataControl ? "the Wayland compositor offers data-control but no seat"
                                                    : "no Wayland compositor with data-control and no X11 display";
  // Choosing no backend does not throw by itself. The reader even returns a service, which throws
  // once a pasteboard is asked for, while the other three throw as soon as they are called. Their
  // return types are spelled out because a lambda that only throws would deduce void and not
  // convert to the std::function.
  return {[reason] { return std::make_unique<UnavailablePasteboardService>(reason); },
          [reason](const std::string&) -> std::unique_ptr<ClipboardOwner> { throw ClipboardUnavailable(reason); },
          [reason](const std::string&) -> std::unique_ptr<ClipboardWatcher> { throw ClipboardUnavailable(reason); },
          [reason]() -> std::unique_ptr<KeeperClaim> { throw ClipboardUnavailable(reason); }};
}

}  // namespace

// The SystemBackend is a temporary: its closures, with their share of the connection, are
// destroyed once reader() has returned the service.
std::unique_ptr<PasteboardService> makeSystemPasteboardService(Deadline deadline) {
  return chooseSystemBackend(deadline).reader();
}

// Deadline::max() puts no end on the wait for the Wayland connection.
std::unique_ptr<ClipboardOwner> makeSystemClipboardOwner(const std::string& name) {
  return chooseSystemBackend(Deadline::max()).owner(name);
}

std::unique_ptr<KeeperClaim> claimSystemKeeper() { return chooseSystemBackend(Deadline::max()).claim(); }

// Every call chooses afresh and opens its own connection where Wayland is named; under Wayland
// that connection decides the backend and is not handed to the watcher.
std::unique_ptr<ClipboardWatcher> makeSystemClipboardWatcher(const std::string& name) {
  return chooseSystemBackend(Deadline::max()).watcher(name);
}

}  // namespace vesk::platform
