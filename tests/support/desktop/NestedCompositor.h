#pragma once

// A real desktop compositor for one test, with its Xwayland, nested in a
// private Xvfb by tests/support/nested-compositor.sh (as nobody, with a
// private runtime directory and display numbers of its own), stopped when the
// object goes: GNOME's mutter 43, KWin 5.27 and weston 10 as Debian 12 ships
// them. Its native Wayland clients run as root with a private runtime
// directory of their own; keys typed on the outer Xvfb (xdotool) reach the
// client the compositor has given the keyboard to, which is how an
// application gets the input serial these compositors want before they let
// it take the clipboard.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BackgroundProcess.h"
#include "ChildProcess.h"
#include "TemporaryDirectory.h"

namespace vesk::testing {

enum class Compositor { mutter, kwin, weston };

// "Mutter", "KWin", "Weston": the start of a case's name.
const char* nameOf(Compositor compositor);
void PrintTo(Compositor compositor, std::ostream* out);

class NestedCompositor {
 public:
  // Returns once the compositor and its Xwayland serve clients; throws when
  // they do not start.
  explicit NestedCompositor(Compositor compositor);

  Compositor compositor() const { return compositor_; }
  // Only KWin offers data-control (wlr); on mutter and weston a client that
  // keeps the clipboard has to do it on Xwayland.
  bool hasDataControl() const { return compositor_ == Compositor::kwin; }

  const std::string& outerDisplay() const { return outerDisplay_; }
  const std::string& waylandSocket() const { return waylandSocket_; }
  const std::string& xwaylandDisplay() const { return xwaylandDisplay_; }
  // Empty when its Xwayland takes no authority file (root is let in).
  const std::string& xauthority() const { return xauthority_; }

  // The XDG_RUNTIME_DIR its clients get (root's, private to the object).
  const std::string& clientRuntimeDirectory() const { return clientRuntime_.path(); }

  // For a native Wayland client: WAYLAND_DISPLAY, a private XDG_RUNTIME_DIR,
  // PATH=/usr/bin:/bin and QT_QPA_PLATFORM=wayland.
  std::vector<std::string> waylandEnvironment() const;
  // For an X11 client of its Xwayland: DISPLAY, XAUTHORITY where it takes
  // one, the same XDG_RUNTIME_DIR and PATH.
  std::vector<std::string> x11Environment() const;

  // Types the key chord (xdotool's names: "ctrl+c") on the outer Xvfb, into
  // the compositor's window; returns xdotool's result.
  ChildResult pressKeys(const std::string& chord) const;

  // Ends the compositor (and waits for it) before the object goes.
  void stop() { process_->stop(); }

 private:
  Compositor compositor_;
  std::unique_ptr<BackgroundProcess> process_;
  TemporaryDirectory clientRuntime_;
  std::string outerDisplay_;
  std::string waylandSocket_;
  std::string xwaylandDisplay_;
  std::string xauthority_;
};

}  // namespace vesk::testing
