/*
 * Starts the tests' two child programs and blocks on the first line each prints, throwing unless
 * it is "ready", so a test never races their start-up.
 */
#include "FakeCompositorServer.h"

#include <stdexcept>

namespace vesk::testing {

const char* nameOf(Announced announced) {
  switch (announced) {
    case Announced::ext:
      return "Ext";
    case Announced::wlr:
      return "Wlr";
    case Announced::both:
      return "Both";
  }
  return "?";
}

void PrintTo(Announced announced, std::ostream* out) { *out << nameOf(announced); }

FakeCompositorServer::FakeCompositorServer(Announced announced, const std::vector<std::string>& options)
    : socket_(directory_ / "wayland-fake") {
  // The socket path must come first: the fake takes argv[1] as the path and reads options from
  // argv[2] on.
  std::vector<std::string> arguments{socket_};
  if (announced != Announced::wlr) arguments.push_back("--ext-data-control");
  // Version 2 is the first wlr-data-control with the primary selection; `both` yields
  // --ext-data-control --data-control 2 --refuse-wlr.
  if (announced != Announced::ext) arguments.insert(arguments.end(), {"--data-control", "2"});
  if (announced == Announced::both) arguments.push_back("--refuse-wlr");
  arguments.insert(arguments.end(), options.begin(), options.end());
  process_ = std::make_unique<BackgroundProcess>(VESK_FAKE_COMPOSITOR_PATH, arguments);
  // An ended process gives no line, which also differs from "ready" and throws.
  if (process_->readLine() != "ready") throw std::runtime_error("the fake compositor did not start");
}

WaylandOwner startScriptedOwner(const std::string& environment, const std::vector<std::string>& arguments) {
  BackgroundOptions options;
  // The owner connects to the default display, so WAYLAND_DISPLAY here picks its compositor.
  options.environment = {environment};
  WaylandOwner owner;
  owner.process = std::make_unique<BackgroundProcess>(VESK_WAYLAND_SCRIPTED_OWNER_PATH, arguments, options);
  const auto line = owner.process->readLine();
  if (line != "ready") {
    throw std::runtime_error("the scripted owner did not start: " + line.value_or("it ended without a word"));
  }
  return owner;
}

}  // namespace vesk::testing
