#pragma once

// One private desktop for one test, the same on every backend, so that a case
// that holds on each is written once and run on each:
//   - X11: a private Xvfb (-displayfd), owners `vesk_scripted_owner` and
//     xclip, reader `xclip -o`;
//   - WaylandWlr: a headless sway (wlr-data-control), owners
//     `vesk_wayland_scripted_owner` and wl-copy, reader wl-paste;
//   - WaylandExt: the fake compositor announcing ext-data-control alone,
//     which wl-clipboard 2.1 does not speak: the owner is the scripted one
//     (also standing in for the copy tool) and the reader is the helper,
//     whose file plistlib reads.
// It offers: the environment for child commands (the display variable, a
// private XDG_RUNTIME_DIR, PATH); the scripted owner from a script both
// owners understand (TYPE=text:S, hex:H, empty, pattern:N, or largeAction);
// the everyday copy tool; reading one type back and listing the types;
// clearing a selection; every change of a selection's holder, in order, as
// the server reports it (the X11 owner's window, or 0 where Wayland names
// none), and waiting for the next one; running the helper against it.
// Every wait has a deadline and says what it waited for.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "BackgroundProcess.h"
#include "Bytes.h"
#include "ChildProcess.h"
#include "TemporaryDirectory.h"
#include "X11HelperFixture.h"

namespace vesk::testing {

enum class Backend { x11, waylandWlr, waylandExt };

inline const std::vector<Backend> kEveryBackend{Backend::x11, Backend::waylandWlr, Backend::waylandExt};

// "X11", "WaylandWlr", "WaylandExt": the end of a case's name.
const char* nameOf(Backend backend);
void PrintTo(Backend backend, std::ostream* out);

// Names a case parameterized by a Backend alone.
struct BackendName {
  std::string operator()(const ::testing::TestParamInfo<Backend>& tested) const { return nameOf(tested.param); }
};

// One change of a selection: whether it is held now (false: emptied) and, on
// X11, by which window (0 on Wayland, which names no owner).
struct SelectionChange {
  bool held = false;
  std::uint32_t owner = 0;
  bool operator==(const SelectionChange&) const = default;
};
void PrintTo(const SelectionChange& change, std::ostream* out);
inline constexpr SelectionChange kEmptied{};

// A scripted owner, running and holding its selection.
struct DesktopOwner {
  std::unique_ptr<BackgroundProcess> process;
  std::uint32_t window = 0;    // X11: its window; 0 on Wayland
  std::uint32_t acquired = 0;  // X11: the server time it took the selection at

  // The change count an X11 capture sees while it holds the selection.
  std::int64_t identity() const { return (std::int64_t{window} << 32) | acquired; }
  // The change that made it the holder.
  SelectionChange holding() const { return {true, window}; }
  // The types it has been asked for so far, in order (on X11 TARGETS and
  // TIMESTAMP too), without waiting.
  std::vector<std::string> requests();
  // Reads its log until it was asked for each of `types`; false (with what
  // is missing added to `missing`) when its output ends or `patience` runs out.
  bool awaitRequests(std::set<std::string> types, std::string* missing = nullptr,
                     std::chrono::seconds patience = std::chrono::seconds(30));
};

class TestDesktop {
 public:
  // Starts the backend's server; returns once it serves clients.
  static std::unique_ptr<TestDesktop> start(Backend backend);
  virtual ~TestDesktop() = default;

  Backend backend() const { return backend_; }
  bool isX11() const { return backend_ == Backend::x11; }

  // "DISPLAY=:N" or "WAYLAND_DISPLAY=/path/to/socket".
  virtual std::string displayVariable() const = 0;
  // What child commands get: the display variable, XDG_RUNTIME_DIR (a
  // private directory of the desktop's) and PATH=/usr/bin:/bin.
  std::vector<std::string> environment() const;
  const TemporaryDirectory& runtimeDirectory() const { return runtime_; }

  // Starts the scripted owner of `script` (TYPE=ACTION each, in the actions
  // both scripted owners know) on CLIPBOARD or PRIMARY; returns once it
  // holds the selection and this desktop has seen the change.
  virtual DesktopOwner startOwner(const std::vector<std::string>& script, bool primary = false) = 0;
  // The action that serves SIZE bytes of the test pattern the way the
  // backend moves large content (INCR on X11).
  virtual std::string largeAction(std::uint64_t size) const = 0;

  // Starts the everyday copy tool holding `content` on CLIPBOARD (xclip,
  // wl-copy; on WaylandExt the scripted owner offering text/plain); returns
  // once it holds it and this desktop has seen the change.
  virtual std::unique_ptr<BackgroundProcess> startCopy(const Bytes& content) = 0;

  // Reads `type` from a selection (xclip -o, wl-paste, the helper); `out`
  // holds the bytes, `exitStatus` 0 when they were read. An empty `type`
  // reads text as the reader does by default (xclip's UTF8_STRING,
  // wl-paste's choice, text/plain through the helper).
  virtual ChildResult read(const std::string& type, bool primary = false) = 0;
  // The content types a selection offers, in order (X11's TARGETS, MULTIPLE,
  // TIMESTAMP and SAVE_TARGETS left out).
  virtual std::vector<std::string> listTypes(bool primary = false) = 0;

  // Empties a selection as a client that clears it does (on X11 by setting
  // its owner to None, on WaylandWlr with `wl-copy --clear`, on WaylandExt
  // by a data-control client's empty selection); done once the server has.
  virtual void clear(bool primary = false) = 0;

  // Every change of a selection since the desktop started, in order; every
  // change the server made before the call is in.
  virtual std::vector<SelectionChange> changes(bool primary = false) = 0;
  // Waits until more than `seen` changes were seen; false when that does not
  // happen within `patience` (a safety net, not a timing assertion).
  virtual bool awaitChange(std::size_t seen, bool primary = false,
                           std::chrono::milliseconds patience = std::chrono::seconds(30)) = 0;

  // Runs the helper against this desktop (with the display variable alone,
  // and a private TMPDIR).
  HelperOutcome capture(const std::string& name, const Limits& limits = {},
                        const std::vector<std::string>& extraArguments = {});

  // Sends `signal` to `process` and reaps it.
  static void kill(BackgroundProcess& process, int signal);

 protected:
  explicit TestDesktop(Backend backend) : backend_(backend) {}

  // A file holding `content`, in a directory the desktop keeps.
  std::string inputFile(const Bytes& content);

 private:
  Backend backend_;
  TemporaryDirectory runtime_;
  std::vector<std::unique_ptr<TemporaryDirectory>> inputs_;
};

}  // namespace vesk::testing
