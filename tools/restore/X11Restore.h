#pragma once

// Restoring a snapshot item onto an X11 selection.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vesk::restore {

struct Offer {
  std::string type;  // UTF-8, as the snapshot holds it
  std::span<const std::uint8_t> data;
};

struct RestoreRequest {
  std::string pasteboardName;
  std::vector<Offer> offers;  // empty: clear the clipboard
  bool foreground = false;
};

// One line for standard error and the exit status, when restoring fails
// before serving starts.
struct RestoreRefusal {
  int status;
  std::string message;
};

// Takes the selection (or clears it when there are no offers), detaches
// unless in the foreground, and serves until another client takes it or
// SIGTERM/SIGINT arrive; returns the exit status, 0. Raises RestoreRefusal
// when it cannot, and when the display is lost while serving.
int restoreOnX11(const RestoreRequest& request);

}  // namespace vesk::restore
