#pragma once

// The tests' fake compositor (FakeCompositor.cpp) on a socket of its own,
// announcing ext-data-control, wlr-data-control or both: the only way to meet
// ext-data-control here, as no compositor in Debian 12 offers it.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BackgroundProcess.h"
#include "TemporaryDirectory.h"
#include "WaylandHelperFixture.h"

namespace vesk::testing {

// Which data-control protocols the compositor announces. With both, binding
// wlr-data-control ends the client's connection, so that a client that works
// shows it used ext-data-control.
enum class Announced { ext, wlr, both };
void PrintTo(Announced announced, std::ostream* out);
const char* nameOf(Announced announced);
inline const std::vector<Announced> kEveryAnnouncement{Announced::ext, Announced::wlr, Announced::both};

class FakeCompositorServer {
 public:
  // Starts it with `announced` and `options` (the fake's own: --seat,
  // --finish, --offer); returns once it accepts clients.
  FakeCompositorServer(Announced announced, const std::vector<std::string>& options);

  const std::string& socket() const { return socket_; }
  std::string environment() const { return "WAYLAND_DISPLAY=" + socket_; }

 private:
  TemporaryDirectory directory_;
  std::string socket_;
  std::unique_ptr<BackgroundProcess> process_;
};

// Starts vesk_wayland_scripted_owner with `arguments` against the compositor
// that `environment` names; returns once the compositor has taken its selection.
WaylandOwner startScriptedOwner(const std::string& environment, const std::vector<std::string>& arguments);

}  // namespace vesk::testing
