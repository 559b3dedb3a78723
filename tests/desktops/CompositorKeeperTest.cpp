// clipboard-snapshot-keep on real desktop compositors as Debian 12 ships
// them (GNOME's mutter 43, KWin 5.27, weston 10, each nested in a private
// Xvfb with its Xwayland): a native Wayland application (Qt 5) copies text,
// HTML and a binary type on a real ctrl+c, then exits or is killed, and a
// native Wayland reader (Qt 5, focused all along) must get back what it had.
//
// KWin offers wlr-data-control, so the keeper keeps the clipboard there as a
// Wayland client, and KWin keeps nothing itself. mutter and weston offer no
// data-control: the keeper runs on their Xwayland, where their bridge
// carries Wayland copies, and both have a keeper of their own, which offers
// ONE type again the moment the application is gone, from the same bridge
// window, so that on X11 the clipboard never looks empty:
//   - mutter: text/plain;charset=utf-8 (UTF8_STRING on X11), byte for byte;
//   - weston: the application's first type (Qt's text/plain), which its
//     bridge does not map back to X11: X11 readers then get zero bytes.
// The rows without the keeper show that behaviour, which the keeper has to
// beat. weston's bridge carries only text between Wayland and X11 (X11 sees
// UTF8_STRING and TEXT of any copy, and an X11 owner's other targets never
// reach Wayland), and an idle keeper never hears of a Wayland copy there:
// its rows check that the keeper stands aside, harming nothing.
//
// The steps follow each other through what the programs say: the copier
// says when it has the keyboard and when it copied, the keeper's capture is
// seen to end (its private directory goes), the reader prints every
// selection it is told of. Every wait has a deadline and says what it
// waited for.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "BackgroundProcess.h"
#include "ChildProcess.h"
#include "KeeperLock.h"
#include "NestedCompositor.h"
#include "posix/FileDescriptor.h"
#include "ScopedVariable.h"
#include "TemporaryDirectory.h"
#include "X11TestClient.h"

namespace vesk::testing {
namespace {

using std::chrono::steady_clock;

// A selection as the reader prints it: each type with its bytes as hex.
using Selection = std::map<std::string, std::string>;

std::string describe(const Selection& selection) {
  if (selection.empty()) return "(empty)";
  std::string types;
  for (const auto& [type, hex] : selection) {
    types += (types.empty() ? "" : ", ") + type + " (" + std::to_string(hex.size() / 2) + " bytes)";
  }
  return types;
}

std::string hexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char character : bytes) {
    const auto byte = static_cast<unsigned char>(character);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xf];
  }
  return hex;
}

Selection selectionIn(const std::string& json) {
  const nlohmann::json parsed = nlohmann::json::parse(json);
  Selection selection;
  for (const auto& [type, hex] : parsed.at("data").items()) selection[type] = hex;
  return selection;
}

// What a Wayland reader gets from an X11 owner through mutter's bridge: every
// X11 target as a MIME type of the same name, so beside the owner's content
// types also the names X11 has for the same text (UTF8_STRING, STRING, TEXT)
// and the protocol's own (TARGETS, TIMESTAMP, MULTIPLE, SAVE_TARGETS). A
// keeper on Xwayland serves them as every X11 owner does.
Selection withoutX11Names(Selection selection) {
  for (const char* name : {"UTF8_STRING", "STRING", "TEXT", "TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"})
    selection.erase(name);
  return selection;
}

// The Qt application (tests/support/wayland_qt_clipboard.py), copying or
// reading.
std::unique_ptr<BackgroundProcess> startQt(const NestedCompositor& compositor, const std::vector<std::string>& mode) {
  std::vector<std::string> arguments{VESK_WAYLAND_QT_CLIPBOARD};
  arguments.insert(arguments.end(), mode.begin(), mode.end());
  return std::make_unique<BackgroundProcess>(VESK_PYTHON, arguments,
                                             BackgroundOptions{compositor.waylandEnvironment()});
}

// The reader: every selection it is told of, in order.
class Reader {
 public:
  explicit Reader(const NestedCompositor& compositor) : process_(startQt(compositor, {"read"})) {}

  // The next selection it prints; nullopt when none comes within `patience`.
  std::optional<Selection> next(std::chrono::seconds patience = std::chrono::seconds(60)) {
    const auto line = process_->readLine(patience);
    if (!line) return std::nullopt;
    Selection selection = selectionIn(*line);
    seen_.push_back(selection);
    return selection;
  }

  // Reads selections until one is `wanted` (X11's own names aside, when
  // `besideX11Names`); false when none is within `patience`, with what it saw
  // instead in `failure`.
  bool awaitSelection(const Selection& wanted, bool besideX11Names, std::string* failure,
                      std::chrono::seconds patience = std::chrono::seconds(30)) {
    const auto end = steady_clock::now() + patience;
    while (steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(end - steady_clock::now());
      const auto selection = next(std::max(left, std::chrono::seconds(1)));
      if (selection && (besideX11Names ? withoutX11Names(*selection) : *selection) == wanted) return true;
    }
    *failure = "the reader never got " + describe(wanted) + " back within " + std::to_string(patience.count()) +
               " s; the selections it was told of, in order:";
    for (const Selection& selection : seen_) *failure += "\n  " + describe(selection);
    return false;
  }

 private:
  std::unique_ptr<BackgroundProcess> process_;
  std::vector<Selection> seen_;
};

// How the application goes.
enum class Ending { exits, killed };

struct KeeperRow {
  std::string name;
  Compositor compositor;
  Ending ending;
  bool keeper;
};

void PrintTo(const KeeperRow& row, std::ostream* out) { *out << row.name; }

class CompositorKeeperTest : public ::testing::TestWithParam<KeeperRow> {
 protected:
  void SetUp() override {
    compositor_ = std::make_unique<NestedCompositor>(GetParam().compositor);
    captureEnds_ = platform::FileDescriptor(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(captureEnds_);
    ASSERT_GE(::inotify_add_watch(captureEnds_.get(), captures_.path().c_str(), IN_DELETE), 0);
  }

  void TearDown() override {
    if (detachedKeeper_) {
      ::kill(detachedKeeperId_, SIGTERM);
      pollfd ended{detachedKeeper_.get(), POLLIN, 0};
      EXPECT_EQ(::poll(&ended, 1, 30000), 1) << "the keeper did not end on SIGTERM";
    }
  }

  // The keeper's environment: the compositor's Wayland socket where it has
  // data-control, its Xwayland otherwise; a private TMPDIR.
  std::vector<std::string> keeperEnvironment() const {
    std::vector<std::string> environment =
        compositor_->hasDataControl()
            ? std::vector<std::string>{"WAYLAND_DISPLAY=" + compositor_->waylandSocket(),
                                       "XDG_RUNTIME_DIR=" + compositor_->clientRuntimeDirectory(), "PATH=/usr/bin:/bin"}
            : compositor_->x11Environment();
    environment.push_back("TMPDIR=" + captures_.path());
    return environment;
  }

  // Starts the keeper and returns once it watches. On Xwayland in the
  // foreground: once it is the clipboard manager. On KWin detached: its start
  // returns once it watches, and its process is the one holding the lock.
  void startKeeper() {
    if (!compositor_->hasDataControl()) {
      ScopedVariable authority("XAUTHORITY",
                               compositor_->xauthority().empty() ? nullptr : compositor_->xauthority().c_str());
      X11TestClient client(compositor_->xwaylandDisplay());
      // weston's bridge holds CLIPBOARD_MANAGER itself (it answers
      // SAVE_TARGETS): the keeper then says so (its standard error is read
      // here with its output) and keeps without the role, once it watches.
      const xcb_window_t before = client.selectionOwner("CLIPBOARD_MANAGER");
      foreground_ = std::make_unique<BackgroundProcess>(
          "/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" --foreground 2>&1", VESK_KEEP_PATH},
          BackgroundOptions{keeperEnvironment()});
      const auto end = steady_clock::now() + std::chrono::seconds(30);
      while (true) {
        const xcb_window_t owner = client.selectionOwner("CLIPBOARD_MANAGER");
        if (owner != before && owner != XCB_NONE) break;
        const auto said = foreground_->linesSoFar();
        if (before != XCB_NONE && !said.empty()) {
          ASSERT_EQ(said.front(),
                    "clipboard-snapshot-keep: another program is the clipboard manager (it owns CLIPBOARD_MANAGER); "
                    "keeping without being asked to before owners exit");
          break;
        }
        ASSERT_LT(steady_clock::now(), end) << "the keeper did not become the clipboard manager within 30 s";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return;
    }
    ChildOptions options;
    options.environment = keeperEnvironment();
    const ChildResult started = runChild(VESK_KEEP_PATH, {}, options);
    ASSERT_EQ(started.exitStatus, 0) << started.err;
    ASSERT_EQ(started.out + started.err, "");
    detachedKeeperId_ = waylandKeeperProcess(compositor_->waylandSocket(), compositor_->clientRuntimeDirectory());
    ASSERT_GT(detachedKeeperId_, 0) << "no process holds "
                                    << waylandKeeperLock(compositor_->waylandSocket(),
                                                         compositor_->clientRuntimeDirectory());
    detachedKeeper_ = platform::FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, detachedKeeperId_, 0)));
    ASSERT_TRUE(detachedKeeper_);
  }

  // Waits until the keeper's first capture has ended (its private directory
  // under TMPDIR is removed). On weston it never starts: weston's bridge
  // sends the X server its change of CLIPBOARD's owner only when some other
  // X11 event wakes it, and here nothing else runs on its Xwayland.
  void awaitCapture() {
    const auto end = steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      alignas(inotify_event) char buffer[4096];
      const ssize_t got = ::read(captureEnds_.get(), buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_ISDIR) != 0) return;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now()).count();
      pollfd ready{captureEnds_.get(), POLLIN, 0};
      ASSERT_GT(left, 0) << "the keeper's capture of the application's copy did not end within 30 s";
      ASSERT_EQ(::poll(&ready, 1, static_cast<int>(left)), 1)
          << "the keeper's capture of the application's copy did not end within 30 s";
    }
  }

  // Starts the copier, has it copy on a real ctrl+c and returns what it
  // offers.
  Selection copy() {
    copier_ = startQt(*compositor_, {"copy"});
    const auto focused = copier_->readLine(std::chrono::seconds(60));
    EXPECT_EQ(focused, "focused") << "the application never got the keyboard";
    const ChildResult pressed = compositor_->pressKeys("ctrl+c");
    EXPECT_EQ(pressed.exitStatus, 0) << pressed.err;
    const auto copied = copier_->readLine(std::chrono::seconds(30));
    constexpr std::string_view kCopied = "copied ";
    if (!copied || !copied->starts_with(kCopied)) {
      ADD_FAILURE() << "the application did not copy on ctrl+c: " << copied.value_or("(nothing)");
      return {};
    }
    return selectionIn(copied->substr(kCopied.size()));
  }

  void endCopier(Ending ending) {
    if (ending == Ending::killed) ::kill(copier_->pid(), SIGKILL);
    copier_->stop();  // SIGTERM: the application closes its window and quits
  }

  // What an X11 reader of the compositor's Xwayland gets as UTF8_STRING.
  ChildResult readX11Text() const {
    ChildOptions options;
    options.environment = compositor_->x11Environment();
    options.timeout = std::chrono::seconds(30);
    return runChild("/usr/bin/xclip", {"-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, options);
  }

  std::unique_ptr<NestedCompositor> compositor_;
  TemporaryDirectory captures_;
  platform::FileDescriptor captureEnds_;
  std::unique_ptr<BackgroundProcess> foreground_;  // the keeper on Xwayland
  pid_t detachedKeeperId_ = 0;                     // the keeper on KWin
  platform::FileDescriptor detachedKeeper_;
  std::unique_ptr<BackgroundProcess> copier_;
};

TEST_P(CompositorKeeperTest, WhatTheApplicationCopiedComesBack) {
  const KeeperRow& row = GetParam();
  if (row.keeper) startKeeper();
  if (HasFatalFailure()) return;
  const Selection offered = copy();
  ASSERT_FALSE(offered.empty());
  // On weston the keeper never hears of the copy (see awaitCapture).
  if (row.keeper && row.compositor != Compositor::weston) awaitCapture();
  if (HasFatalFailure()) return;

  // Told of the selection once it has the keyboard, and of every change
  // while it keeps it (nothing else takes the keyboard from it).
  Reader reader(*compositor_);
  const auto first = reader.next();
  ASSERT_TRUE(first) << "the reader was never told of the selection (it never got the keyboard?)";
  ASSERT_EQ(*first, offered) << "while the application holds it, the reader got " << describe(*first);
  const std::string text = offered.at("text/plain;charset=utf-8");

  endCopier(row.ending);
  // The Wayland side always sees the application's selection go first.
  const auto gone = reader.next();
  ASSERT_TRUE(gone) << "the reader was not told that the application's selection went";
  EXPECT_EQ(*gone, Selection{}) << "after the application's end the reader got " << describe(*gone);

  std::string failure;
  if (!row.keeper) {
    // The compositor's own keeper, which the keeper has to beat.
    switch (row.compositor) {
      case Compositor::mutter: {
        const auto reoffer = reader.next();
        ASSERT_TRUE(reoffer) << "mutter offered nothing again";
        EXPECT_EQ(*reoffer, (Selection{{"text/plain;charset=utf-8", text}}))
            << "mutter offered again " << describe(*reoffer);
        const ChildResult x11 = readX11Text();
        EXPECT_EQ(x11.exitStatus, 0) << x11.err;
        EXPECT_EQ(hexOf(x11.out), text) << "X11 readers get mutter's copy of the text";
        break;
      }
      case Compositor::weston: {
        const auto reoffer = reader.next();
        ASSERT_TRUE(reoffer) << "weston offered nothing again";
        EXPECT_EQ(*reoffer, (Selection{{"text/plain", text}})) << "weston offered again " << describe(*reoffer);
        // Its bridge asks for text/plain;charset=utf-8, which its copy lacks.
        const ChildResult x11 = readX11Text();
        EXPECT_EQ(x11.out, "") << "X11 readers get nothing of weston's copy";
        break;
      }
      case Compositor::kwin:
        // KWin keeps nothing of its own: empty is what the reader was told.
        break;
    }
    return;
  }

  switch (row.compositor) {
    case Compositor::mutter:
      // From the keeper on Xwayland, through mutter's bridge.
      EXPECT_TRUE(reader.awaitSelection(offered, true, &failure)) << failure;
      break;
    case Compositor::kwin:
      EXPECT_TRUE(reader.awaitSelection(offered, false, &failure)) << failure;
      break;
    case Compositor::weston: {
      // Out of a keeper's reach on Xwayland: weston's bridge carries only
      // text between Wayland and X11 (the other types never reach X11, and
      // an X11 owner's never reach Wayland), and it tells the X server of a
      // Wayland copy only once some other X11 event wakes it, so an idle
      // keeper never hears of the copy. weston 10 also crashes, often, when
      // an X11 client takes the clipboard while its bridge holds back such a
      // change. So the keeper stands aside: weston's own keeper gives the
      // reader what it gives without ours, and weston stays up.
      const auto reoffer = reader.next();
      ASSERT_TRUE(reoffer) << "weston offered nothing again (did it crash?)";
      EXPECT_EQ(*reoffer, (Selection{{"text/plain", text}})) << "weston offered again " << describe(*reoffer);
      EXPECT_EQ(::kill(foreground_->pid(), 0), 0) << "the keeper ended";
      break;
    }
  }
}

// The application exits or is killed; with the keeper, or without it to
// show what the compositor does on its own.
INSTANTIATE_TEST_SUITE_P(
    Compositors, CompositorKeeperTest,
    ::testing::Values(KeeperRow{"MutterAppExits", Compositor::mutter, Ending::exits, true},
                      KeeperRow{"MutterAppKilled", Compositor::mutter, Ending::killed, true},
                      KeeperRow{"MutterAloneReoffersOneType", Compositor::mutter, Ending::exits, false},
                      KeeperRow{"KWinAppExits", Compositor::kwin, Ending::exits, true},
                      KeeperRow{"KWinAppKilled", Compositor::kwin, Ending::killed, true},
                      KeeperRow{"KWinAloneKeepsNothing", Compositor::kwin, Ending::exits, false},
                      KeeperRow{"WestonAppExits", Compositor::weston, Ending::exits, true},
                      KeeperRow{"WestonAppKilled", Compositor::weston, Ending::killed, true},
                      KeeperRow{"WestonAloneReoffersOneType", Compositor::weston, Ending::exits, false}),
    [](const ::testing::TestParamInfo<KeeperRow>& tested) { return tested.param.name; });

}  // namespace
}  // namespace vesk::testing
