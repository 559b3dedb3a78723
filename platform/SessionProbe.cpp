// Which clipboard this desktop has, for reading, owning and watching alike:
// the Wayland compositor's, natively, when it offers data-control and a seat;
// otherwise the X11 display's (GNOME's XWayland included); otherwise none (see
// BackendChoice.h). Each backend is one case in bind(): what it can do, how an
// unavailable capture is explained, and its parts.

#include "SessionProbe.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "BackendChoice.h"
#include "ClipboardOwner.h"
#include "ClipboardWatcher.h"
#include "Pasteboard.h"
#include "wayland/WaylandConnection.h"
#include "wayland/WaylandPasteboardService.h"
#include "wayland/WaylandSelectionSource.h"
#include "wayland/WaylandSelectionWatcher.h"
#include "x11/X11PasteboardService.h"
#include "x11/X11SelectionOwner.h"
#include "x11/X11SelectionWatcher.h"

namespace vesk::platform {
namespace {

// An unset variable and one set to the empty string both come back as "", so the probe treats
// WAYLAND_DISPLAY="" as not set. The null check must stay: a std::string cannot be built from a
// null pointer.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool waylandNamed(const SessionNames& names) { return !names.waylandDisplay.empty() || names.waylandSocket; }

// No clipboard here: every pasteboard is unavailable, and so is owning.
class UnavailablePasteboardService final : public PasteboardService {
 public:
  explicit UnavailablePasteboardService(std::string reason) : reason_(std::move(reason)) {}
  // Raised here rather than when the service is made, so a reader without a clipboard still gets a
  // service object and fails on the first pasteboard it asks for. Owners, watchers and claims fail
  // as soon as they are requested.
  std::unique_ptr<Pasteboard> pasteboardWithName(const std::string&) override { throw ClipboardUnavailable(reason_); }

 private:
  std::string reason_;
};

// The connection that asked the compositor, for the first part that needs
// one; the next ones open their own, as parts used on other threads must.
class CompositorConnections {
 public:
  explicit CompositorConnections(std::shared_ptr<wayland::WaylandConnection> probed) : spare_(std::move(probed)) {}

  // `deadline` bounds only a newly opened connection; the spare one is handed over without
  // waiting.
  std::shared_ptr<wayland::WaylandConnection> take(Deadline deadline) {
    {
      const std::lock_guard lock(mutex_);
      // The exchange leaves null behind, so exactly one caller gets the probing connection even
      // when several ask at once.
      if (spare_ != nullptr) return std::exchange(spare_, nullptr);
    }
    // Opened after the lock is released, so a slow connect does not hold up other threads taking
    // theirs.
    std::shared_ptr<wayland::WaylandConnection> opened = wayland::WaylandConnection::open(deadline);
    if (opened == nullptr) throw ClipboardUnavailable("the Wayland compositor could not be reached");
    return opened;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<wayland::WaylandConnection> spare_;
};

// The serving backend's parts.
struct SystemBackend {
  // Only the reader takes a deadline from its caller; the Wayland owner below takes its connection
  // with no end.
  std::function<std::unique_ptr<PasteboardService>(Deadline deadline)> reader;
  std::function<std::unique_ptr<ClipboardOwner>(const std::string& name)> owner;
  std::function<std::unique_ptr<ClipboardWatcher>(const std::string& name)> watcher;
  std::function<std::unique_ptr<KeeperClaim>()> claim;
};

// Both halves come from one bind() call, so what a session is said to offer always matches the
// parts handed out.
struct Probed {
  SessionClipboard session;
  SystemBackend parts;
};

// One case per backend. `connections` may be null where no part is made.
Probed bind(Backend backend, const SessionNames& names, const WaylandCompositor& compositor,
            const std::shared_ptr<CompositorConnections>& connections) {
  // WAYLAND_DISPLAY wins when both variables are set. With neither set the text names
  // WAYLAND_SOCKET wrongly, so the unavailable case tests waylandNamed() before using it.
  const std::string compositorName = !names.waylandDisplay.empty()
                                         ? "the compositor of WAYLAND_DISPLAY=" + names.waylandDisplay
                                         : "the compositor of WAYLAND_SOCKET";
  switch (backend) {
    case Backend::wayland:
      return {
          {.served = true,
           .can = {.clipboardManager = false, .primary = true, .ownerExitApartFromClear = false, .otherNames = false},
           .unavailable = {},
           .captureUnavailable =
               compositorName + " was reached now, but not during the capture, or it closed the connection"},
          {[connections](Deadline deadline) { return makeWaylandPasteboardService(connections->take(deadline)); },
           [connections](const std::string& name) {
             return makeWaylandClipboardOwner(connections->take(Deadline::max()), name);
           },
           makeWaylandClipboardWatcher, claimWaylandKeeper}};
    case Backend::x11:
      return {{.served = true,
               .can = {.clipboardManager = true, .primary = true, .ownerExitApartFromClear = true, .otherNames = true},
               .unavailable = {},
               .captureUnavailable = "DISPLAY=" + names.display +
                                     " is set but its X server could not be reached or closed the connection"},
              {makeX11PasteboardService, makeX11ClipboardOwner, makeX11ClipboardWatcher, claimX11Keeper}};
    case Backend::unavailable:
      break;
  }
  // `reason` is what the parts throw, while `why` below also names the variables. For example,
  // WAYLAND_DISPLAY=wayland-0, reached but without data-control, and no DISPLAY gives "the
  // compositor of WAYLAND_DISPLAY=wayland-0 offers no data-control, and DISPLAY is not set".
  const std::string reason = compositor.dataControl ? "the Wayland compositor offers data-control but no seat"
                                                    : "no Wayland compositor with data-control and no X11 display";
  std::string why;
  if (!waylandNamed(names)) {
    why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
  } else if (compositor.dataControl) {
    why = compositorName + " offers data-control but no seat";
  } else {
    why = compositorName + (compositor.reached ? " offers no data-control" : " could not be reached") +
          ", and DISPLAY is not set";
  }
  // Each lambda holds its own copy of `reason`, because the parts are stored for the life of the
  // process and outlast this local.
  return {{.served = false, .can = {}, .unavailable = reason, .captureUnavailable = why},
          {[reason](Deadline) { return std::make_unique<UnavailablePasteboardService>(reason); },
           [reason](const std::string&) -> std::unique_ptr<ClipboardOwner> { throw ClipboardUnavailable(reason); },
           [reason](const std::string&) -> std::unique_ptr<ClipboardWatcher> { throw ClipboardUnavailable(reason); },
           [reason]() -> std::unique_ptr<KeeperClaim> { throw ClipboardUnavailable(reason); }}};
}

// The one probe of this process, made by its first caller.
const Probed& probed(Deadline deadline) {
  // Neither object is ever deleted, so a thread still running while the process exits finds both
  // intact.
  static std::mutex* const mutex = new std::mutex;
  static std::optional<Probed>* const answer = new std::optional<Probed>;
  // Held through the whole probe, so simultaneous first callers share one answer. If the probe
  // throws, `answer` stays empty and the next call probes again.
  const std::lock_guard lock(*mutex);
  if (!answer->has_value()) {
    const SessionNames names{variable("WAYLAND_DISPLAY"), !variable("WAYLAND_SOCKET").empty(), variable("DISPLAY")};
    std::shared_ptr<wayland::WaylandConnection> connection;
    if (waylandNamed(names)) connection = wayland::WaylandConnection::open(deadline);
    // A null connection gives false for all three fields, which is how a compositor that did not
    // answer reaches chooseBackend().
    const WaylandCompositor compositor{connection != nullptr, connection && connection->dataControlManager(),
                                       connection && connection->firstSeat()};
    const Backend backend = chooseBackend(waylandNamed(names), compositor, !names.display.empty());
    // Without this, a connection that no part will use would stay open inside the stored answer.
    if (backend != Backend::wayland) connection.reset();
    *answer = bind(backend, names, compositor, std::make_shared<CompositorConnections>(std::move(connection)));
  }
  // The reference stays usable after the lock is released, since a stored answer is never
  // replaced.
  return **answer;
}

}  // namespace

// Works from its arguments alone, without reading the environment or connecting. Null connections
// are fine because the parts are dropped here before any of them is called.
SessionClipboard describeSession(const SessionNames& names, const WaylandCompositor& compositor) {
  return bind(chooseBackend(waylandNamed(names), compositor, !names.display.empty()), names, compositor, nullptr)
      .session;
}

const SessionClipboard& probeSession(Deadline deadline) { return probed(deadline).session; }

// The same moment limits both the probe and the reader's own connecting, so the two together do
// not get twice the time.
std::unique_ptr<PasteboardService> makeSystemPasteboardService(Deadline deadline) {
  return probed(deadline).parts.reader(deadline);
}

// If this is the process's first call, the probe it triggers runs without a deadline. The same
// holds for the claim and the watcher below.
std::unique_ptr<ClipboardOwner> makeSystemClipboardOwner(const std::string& name) {
  return probed(Deadline::max()).parts.owner(name);
}

std::unique_ptr<KeeperClaim> claimSystemKeeper() { return probed(Deadline::max()).parts.claim(); }

std::unique_ptr<ClipboardWatcher> makeSystemClipboardWatcher(const std::string& name) {
  return probed(Deadline::max()).parts.watcher(name);
}

}  // namespace vesk::platform
