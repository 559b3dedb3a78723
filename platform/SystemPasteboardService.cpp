// Which clipboard the helper reads on this desktop: the Wayland compositor's,
// natively, when it offers wlr-data-control and a seat; otherwise the X11
// display's (GNOME's XWayland included); otherwise none (see BackendChoice.h).

#include <cstdlib>

#include "BackendChoice.h"
#include "Pasteboard.h"
#include "wayland/WaylandPasteboardService.h"
#include "x11/X11PasteboardService.h"

namespace vesk::platform {
namespace {

// Set but empty is treated like unset, for the Wayland variables and DISPLAY alike.
bool named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// No clipboard service here: every pasteboard is unavailable.
class UnavailablePasteboardService final : public PasteboardService {
 public:
  explicit UnavailablePasteboardService(const char* reason) : reason_(reason) {}
  std::unique_ptr<Pasteboard> pasteboardWithName(const std::string&) override { throw PasteboardUnavailable(reason_); }

 private:
  // Not copied, so the text must outlive the service; the literals passed below do.
  const char* reason_;
};

}  // namespace

// Compares before adding, because the sum could overflow the clock. With 10.5 seconds left before
// the clock's maximum, room is 10: asking for 9 gives start + 9 s, asking for 10 or more gives the
// maximum.
PasteboardDeadline deadlineAfter(std::chrono::steady_clock::time_point start, std::int64_t seconds) {
  using std::chrono::steady_clock;
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(steady_clock::time_point::max() - start);
  if (seconds >= room.count()) return steady_clock::time_point::max();
  return start + std::chrono::seconds(seconds);
}

std::unique_ptr<PasteboardService> makeSystemPasteboardService(PasteboardDeadline deadline) {
  const bool waylandNamed = named("WAYLAND_DISPLAY") || named("WAYLAND_SOCKET");
  std::shared_ptr<wayland::WaylandConnection> connection;
  if (waylandNamed) connection = wayland::WaylandConnection::open(deadline);
  // Without a connection all three flags are false, as the null test short-circuits both calls.
  const WaylandCompositor compositor{connection != nullptr, connection && connection->dataControlManager(),
                                     connection && connection->firstSeat()};
  switch (chooseBackend(waylandNamed, compositor, named("DISPLAY"))) {
    case Backend::wayland:
      return makeWaylandPasteboardService(std::move(connection));
    case Backend::x11:
      // Gives up this function's hold on the Wayland connection before the X11 service is made,
      // which needs nothing from it.
      connection.reset();
      return makeX11PasteboardService(deadline);
    case Backend::unavailable:
      break;
  }
  // Returned rather than thrown: the caller gets a service, and the exception comes from its
  // pasteboardWithName.
  return std::make_unique<UnavailablePasteboardService>(
      compositor.dataControl ? "the Wayland compositor offers data-control but no seat"
                             : "no Wayland compositor with data-control and no X11 display");
}

}  // namespace vesk::platform
