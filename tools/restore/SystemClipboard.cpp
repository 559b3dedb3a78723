/*
 * Chooses the backend for a restore and hands the request to it. The Wayland connection is opened
 * before the choice, which depends on what the compositor offers. If Wayland is chosen, that same
 * connection goes on to serve.
 */
#include "SystemClipboard.h"

#include <cstdlib>

#include "BackendChoice.h"
#include "WaylandRestore.h"
#include "X11Restore.h"
#include "wayland/WaylandConnection.h"

namespace vesk::restore {
namespace {

// A variable set to the empty string counts as unset.
bool named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

int restoreOnSystemClipboard(const RestoreRequest& request) {
  using platform::Backend;
  const bool waylandNamed = named("WAYLAND_DISPLAY") || named("WAYLAND_SOCKET");
  std::shared_ptr<platform::wayland::WaylandConnection> connection;
  // Serving has no end of its own; each wait is bounded by the answer deadline.
  if (waylandNamed) connection = platform::wayland::WaylandConnection::open(platform::wayland::Deadline::max());
  // With neither variable set the connection stays null, and all three answers are false.
  const platform::WaylandCompositor compositor{connection != nullptr, connection && connection->dataControlManager(),
                                               connection && connection->firstSeat()};
  switch (platform::chooseBackend(waylandNamed, compositor, named("DISPLAY"))) {
    case Backend::wayland:
      return restoreOnWayland(std::move(connection), request);
    case Backend::x11:
      // Let go first, as the X11 restore may serve for long and has no use for it.
      connection.reset();
      return restoreOnX11(request);
    case Backend::unavailable:
      break;
  }
  // Reached only without a usable backend: data-control without a seat gets the first message.
  throw RestoreRefusal{kUnavailable, compositor.dataControl
                                         ? "the Wayland compositor offers data-control but no seat"
                                         : "no Wayland compositor with data-control and no X11 display"};
}

}  // namespace vesk::restore
