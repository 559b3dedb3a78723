#pragma once

// Reaching the X display that DISPLAY names without ever waiting past a
// deadline. xcb_connect resolves host names, connects and reads the server's
// setup with blocking calls, so a socket at the display's path that never
// answers would hold the process for good; here every step is bounded and the
// connected socket is handed to xcb_connect_to_fd.

#include <xcb/xcb.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform::x11 {

// DISPLAY as xcb reads it: [PROTOCOL/][HOST]:DISPLAY[.SCREEN], or the path of
// a socket ("/path/to/socket[.SCREEN]").
struct DisplayName {
  std::string protocol;  // "" when not given
  std::string host;      // "" for the local machine; a socket path when `socketPath`
  int display = 0;
  int screen = 0;
  bool socketPath = false;

  // Local displays are reached through a Unix socket; all others over TCP.
  bool isLocal() const;
};

// nullopt when the text is no display name.
std::optional<DisplayName> parseDisplayName(std::string_view text);

// Connects to the display and reads its setup, all before `deadline`. The
// authorization is what libXau finds for the display (MIT-MAGIC-COOKIE-1), as
// xcb_connect would use. Returns an xcb connection that has no error and the
// screen number; raises ClipboardUnavailable otherwise.
struct DisplayConnection {
  xcb_connection_t* connection = nullptr;
  int screen = 0;
};
DisplayConnection connectToDisplay(const char* display, std::chrono::steady_clock::time_point deadline);

}  // namespace vesk::platform::x11
