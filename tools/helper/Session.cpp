/*
 * Finds out which clipboard access the current environment offers, and words the reason when a
 * capture could not be made. The probe reads the display variables, tries the compositor if one is
 * named, and hands the findings to chooseBackend; the message is then derived from the recorded
 * session alone, without connecting again.
 */
#include "Session.h"

#include <cstdlib>

#include "wayland/WaylandConnection.h"

namespace vesk::save {
namespace {

// Unset and empty variables both come back as an empty string, so the callers treat them alike.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

Session probeSession(platform::Deadline deadline) {
  Session session;
  session.waylandDisplay = variable("WAYLAND_DISPLAY");
  session.waylandSocket = !variable("WAYLAND_SOCKET").empty();
  session.display = variable("DISPLAY");
  const bool waylandNamed = !session.waylandDisplay.empty() || session.waylandSocket;
  if (waylandNamed) {
    if (const auto connection = platform::wayland::WaylandConnection::open(deadline)) {
      // Filled in only when a connection opens; otherwise `reached` stays at its default, which
      // the message below reads as a compositor that could not be reached.
      session.compositor = {true, connection->dataControlManager().has_value(), connection->firstSeat().has_value()};
    }
  }
  session.backend = platform::chooseBackend(waylandNamed, session.compositor, !session.display.empty());
  return session;
}

std::string unavailableReason(const Session& session) {
  const std::string compositor = !session.waylandDisplay.empty()
                                     ? "the compositor of WAYLAND_DISPLAY=" + session.waylandDisplay
                                     : "the compositor of WAYLAND_SOCKET";
  const bool waylandNamed = !session.waylandDisplay.empty() || session.waylandSocket;
  switch (session.backend) {
    case platform::Backend::x11:
      return "DISPLAY=" + session.display + " is set but its X server could not be reached or closed the connection";
    case platform::Backend::wayland:
      return compositor + " was reached now, but not during the capture, or it closed the connection";
    case platform::Backend::unavailable:
      break;
  }
  if (!waylandNamed) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
  // Data-control was offered yet no backend was chosen, which leaves the seat as the missing part.
  if (session.compositor.dataControl) return compositor + " offers data-control but no seat";
  const std::string why = session.compositor.reached ? " offers no data-control" : " could not be reached";
  return compositor + why + ", and DISPLAY is not set";
}

}  // namespace vesk::save
