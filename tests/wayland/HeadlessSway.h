#pragma once

// A headless sway for one test, run by tests/support/headless-sway.sh (as nobody,
// with a private runtime directory), stopped when the object goes.

#include <memory>
#include <string>

#include "BackgroundProcess.h"

namespace vesk::testing {

class HeadlessSway {
 public:
  // Returns once sway serves clients; throws when it does not start.
  HeadlessSway();

  // The absolute path of its socket, for WAYLAND_DISPLAY.
  const std::string& socket() const { return socket_; }
  std::string environment() const { return "WAYLAND_DISPLAY=" + socket_; }

  // Ends sway (and waits for it) before the object goes.
  void stop() { process_->stop(); }

 private:
  std::unique_ptr<BackgroundProcess> process_;
  std::string socket_;
};

}  // namespace vesk::testing
