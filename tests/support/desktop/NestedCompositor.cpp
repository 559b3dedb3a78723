/*
 * Starts a compositor through a script and learns from the script's first four lines how to reach
 * it. The constructor returns only when all four have arrived, so the environments built from them
 * are complete. Clients get either the Wayland or the Xwayland environment, while pressKeys works
 * on the outer X display.
 */
#include "NestedCompositor.h"

#include <stdexcept>
#include <string_view>

namespace vesk::testing {

const char* nameOf(Compositor compositor) {
  switch (compositor) {
    case Compositor::mutter:
      return "Mutter";
    case Compositor::kwin:
      return "KWin";
    case Compositor::weston:
      return "Weston";
  }
  // Without a default case the compiler can warn about a compositor added but not named here.
  return "?";
}

void PrintTo(Compositor compositor, std::ostream* out) { *out << nameOf(compositor); }

namespace {

// The script's argument, kept apart from nameOf, whose spelling is for messages.
const char* scriptNameOf(Compositor compositor) {
  switch (compositor) {
    case Compositor::mutter:
      return "mutter";
    case Compositor::kwin:
      return "kwin";
    case Compositor::weston:
      return "weston";
  }
  return "?";
}

}  // namespace

NestedCompositor::NestedCompositor(Compositor compositor) : compositor_(compositor) {
  BackgroundOptions options;
  options.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  process_ = std::make_unique<BackgroundProcess>(VESK_NESTED_COMPOSITOR_SCRIPT,
                                                 std::vector<std::string>{scriptNameOf(compositor)}, options);
  const std::string name = nameOf(compositor);
  // The script's own deadlines (30 s for Xvfb, 40 s for the compositor, 30 s
  // for its Xwayland) come first; this one only catches a script that hangs.
  const std::vector<std::pair<std::string_view, std::string*>> fields{{"OUTER_DISPLAY=", &outerDisplay_},
                                                                      {"WAYLAND_DISPLAY=", &waylandSocket_},
                                                                      {"DISPLAY=", &xwaylandDisplay_},
                                                                      {"XAUTHORITY=", &xauthority_}};
  // The script must print the fields in exactly this order. "DISPLAY=:5" in third place stores
  // ":5"; a line with another start is taken as the script's reason for failing and goes into the
  // exception.
  for (const auto& [prefix, value] : fields) {
    const auto line = process_->readLine(std::chrono::seconds(120));
    if (!line) throw std::runtime_error(name + " did not start: the script said nothing more in 120 seconds");
    if (!line->starts_with(prefix)) throw std::runtime_error(name + " did not start: " + *line);
    *value = line->substr(prefix.size());
  }
}

// DISPLAY is left out, so a client cannot fall back to X11 unnoticed; x11Environment likewise
// leaves out WAYLAND_DISPLAY.
std::vector<std::string> NestedCompositor::waylandEnvironment() const {
  return {"WAYLAND_DISPLAY=" + waylandSocket_, "XDG_RUNTIME_DIR=" + clientRuntime_.path(), "PATH=/usr/bin:/bin",
          "QT_QPA_PLATFORM=wayland"};
}

std::vector<std::string> NestedCompositor::x11Environment() const {
  std::vector<std::string> environment{"DISPLAY=" + xwaylandDisplay_, "XDG_RUNTIME_DIR=" + clientRuntime_.path(),
                                       "PATH=/usr/bin:/bin"};
  // The script may print "XAUTHORITY=" with nothing after it; the variable is then not set at all.
  if (!xauthority_.empty()) environment.push_back("XAUTHORITY=" + xauthority_);
  return environment;
}

ChildResult NestedCompositor::pressKeys(const std::string& chord) const {
  ChildOptions options;
  options.environment = {"DISPLAY=" + outerDisplay_, "PATH=/usr/bin:/bin"};
  // The chord is a single argument, such as "ctrl+v", and a failure of xdotool shows only in the
  // returned result.
  return runChild("/usr/bin/xdotool", {"key", chord}, options);
}

}  // namespace vesk::testing
