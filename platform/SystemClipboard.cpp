// Which clipboard this desktop has, for reading and owning alike: the Wayland
// compositor's, natively, when it offers data-control and a seat; otherwise
// the X11 display's (GNOME's XWayland included); otherwise none (see
// BackendChoice.h). Each backend is one case below.

#include <cstdlib>
#include <string>

#include "BackendChoice.h"
#include "ClipboardOwner.h"
#include "Pasteboard.h"
#include "wayland/WaylandPasteboardService.h"
#include "wayland/WaylandSelectionSource.h"
#include "x11/X11PasteboardService.h"
#include "x11/X11SelectionOwner.h"

namespace vesk::platform {
namespace {

bool named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// The backend chosen, with what choosing it reached already.
struct ChosenBackend {
  Backend backend = Backend::unavailable;
  std::shared_ptr<wayland::WaylandConnection> wayland;  // for Backend::wayland
  std::string whyUnavailable;                           // for Backend::unavailable
};

ChosenBackend chooseSystemBackend(Deadline deadline) {
  const bool waylandNamed = named("WAYLAND_DISPLAY") || named("WAYLAND_SOCKET");
  ChosenBackend chosen;
  if (waylandNamed) chosen.wayland = wayland::WaylandConnection::open(deadline);
  const WaylandCompositor compositor{chosen.wayland != nullptr, chosen.wayland && chosen.wayland->dataControlManager(),
                                     chosen.wayland && chosen.wayland->firstSeat()};
  chosen.backend = chooseBackend(waylandNamed, compositor, named("DISPLAY"));
  if (chosen.backend != Backend::wayland) chosen.wayland.reset();
  if (chosen.backend == Backend::unavailable) {
    chosen.whyUnavailable = compositor.dataControl ? "the Wayland compositor offers data-control but no seat"
                                                   : "no Wayland compositor with data-control and no X11 display";
  }
  return chosen;
}

// No clipboard service here: every pasteboard is unavailable.
class UnavailablePasteboardService final : public PasteboardService {
 public:
  explicit UnavailablePasteboardService(std::string reason) : reason_(std::move(reason)) {}
  std::unique_ptr<Pasteboard> pasteboardWithName(const std::string&) override { throw ClipboardUnavailable(reason_); }

 private:
  std::string reason_;
};

}  // namespace

std::unique_ptr<PasteboardService> makeSystemPasteboardService(Deadline deadline) {
  ChosenBackend chosen = chooseSystemBackend(deadline);
  switch (chosen.backend) {
    case Backend::wayland:
      return makeWaylandPasteboardService(std::move(chosen.wayland));
    case Backend::x11:
      return makeX11PasteboardService(deadline);
    case Backend::unavailable:
      break;
  }
  return std::make_unique<UnavailablePasteboardService>(std::move(chosen.whyUnavailable));
}

std::unique_ptr<ClipboardOwner> makeSystemClipboardOwner(const std::string& name) {
  ChosenBackend chosen = chooseSystemBackend(Deadline::max());
  switch (chosen.backend) {
    case Backend::wayland:
      return makeWaylandClipboardOwner(std::move(chosen.wayland), name);
    case Backend::x11:
      return makeX11ClipboardOwner(name);
    case Backend::unavailable:
      break;
  }
  throw ClipboardUnavailable(chosen.whyUnavailable);
}

}  // namespace vesk::platform
