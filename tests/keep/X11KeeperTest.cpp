// clipboard-snapshot-keep end to end on a private Xvfb: real owners (our
// scripted one, xclip, GTK 3) copy and go, and xclip reads what the keeper
// brought back. Every wait is for a causal point, bounded only as a safety net.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "Pattern.h"
#include "X11HelperFixture.h"

namespace vesk::testing {
namespace {

// Every change of a selection's owner, as the server reports it: the new
// owner's window, or 0 once nobody owns it.
class OwnerLog {
 public:
  OwnerLog(const std::string& display, const std::string& selection)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection_, &xcb_xfixes_id);
    firstEvent_ = xfixes->first_event;
    free(xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 5, 0), nullptr));
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(selection.size()), selection.c_str()),
        nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    xcb_xfixes_select_selection_input(connection_, root, atom->atom,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    selection_ = atom->atom;
    free(atom);
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  ~OwnerLog() { xcb_disconnect(connection_); }

  // The owners so far, after a round trip: every change the server made
  // before now is in.
  std::vector<xcb_window_t> owners() {
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == firstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        owners_.push_back(notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER ? notify->owner : 0);
      }
      free(event);
    }
    return owners_;
  }

  // Empties the selection on purpose, as a client that clears it does; done
  // once the server has.
  void clear() {
    xcb_set_selection_owner(connection_, XCB_NONE, selection_, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_;
  std::uint8_t firstEvent_ = 0;
  xcb_atom_t selection_ = XCB_NONE;
  std::vector<xcb_window_t> owners_;
};

// A number from /proc/PID/status: "voluntary_ctxt_switches", "VmHWM" (kB).
long statusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

class X11KeeperTest : public X11HelperTest {
 protected:
  std::vector<std::string> environment() const {
    return {"DISPLAY=" + server_.display(), "TMPDIR=" + temporary_.path()};
  }

  // A keeper in the foreground, once it watches: it takes the clipboard
  // manager's role after its watchers are made.
  std::unique_ptr<BackgroundProcess> startKeeper(std::vector<std::string> arguments = {}) {
    arguments.push_back("--foreground");
    auto keeper = std::make_unique<BackgroundProcess>(VESK_KEEP_PATH, arguments, BackgroundOptions{environment()});
    EXPECT_TRUE(eventually([&] { return client_.selectionOwner("CLIPBOARD_MANAGER") != XCB_NONE; }));
    return keeper;
  }

  ChildResult read(const std::string& type, const std::string& selection = "clipboard") {
    ChildOptions options;
    options.environment = {"DISPLAY=" + server_.display()};
    options.timeout = std::chrono::seconds(30);
    return runChild(VESK_XCLIP_PATH, {"-o", "-selection", selection, "-t", type}, options);
  }

  // Waits until the owner was asked for every one of `types` and the
  // keeper's capture is over: its private directory is gone.
  void awaitCaptured(ScriptedOwner& owner, std::set<std::string> types) {
    while (!types.empty()) {
      const auto line = owner.process->readLine();
      ASSERT_TRUE(line.has_value()) << "the owner was not asked for everything";
      if (line->starts_with("request ")) types.erase(line->substr(8));
    }
    ASSERT_TRUE(eventually([&] { return std::filesystem::is_empty(temporary_.path()); }));
  }

  // Waits until `type` reads as `expected` from the clipboard.
  ::testing::AssertionResult readsBack(const std::string& type, const std::string& expected,
                                       const std::string& selection = "clipboard") {
    std::string last;
    if (eventually([&] {
          const ChildResult result = read(type, selection);
          last = result.out;
          return result.exitStatus == 0 && result.out == expected;
        })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << type << " read " << last.size() << " bytes, not the " << expected.size()
                                         << " expected";
  }

  TemporaryDirectory temporary_;
};

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An owner that refuses every reader (as Xwayland's bridge does on cage) is
// told once, and why; the next one alike is not told again.
TEST_F(X11KeeperTest, OwnerThatRefusesEveryReaderIsToldOnce) {
  const std::string command = std::string("exec ") + VESK_KEEP_PATH + " --foreground 2>&1";
  BackgroundProcess keeper("/bin/sh", {"-c", command}, BackgroundOptions{environment()});
  ASSERT_TRUE(eventually([&] { return client_.selectionOwner("CLIPBOARD_MANAGER") != XCB_NONE; }));
  for (const char* text : {"text:first", "text:second"}) {
    ScriptedOwner owner = startOwner({"--selection", "CLIPBOARD", "TARGETS=refuse", std::string("a=") + text});
    awaitCaptured(owner, {"TARGETS"});
  }
  ::kill(keeper.pid(), SIGTERM);
  std::vector<std::string> lines;
  while (const auto line = keeper.readLine()) lines.push_back(*line);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "clipboard-snapshot-keep: the clipboard could not be kept: empty-item: the clipboard's owner "
                       "refused to list its types (TARGETS), so none could be read"});
}

TEST_F(X11KeeperTest, GtkOwnerThatStoresBeforeExitingIsKept) {
  const auto keeper = startKeeper();
  auto owner = startToolkitOwner("gtk3", "CLIPBOARD", "text:stored by GTK", {"store"});
  const auto stored = owner->readLine(std::chrono::seconds(60));
  ASSERT_TRUE(stored && stored->starts_with("stored ")) << "store() did not return";
  owner->stop();
  EXPECT_TRUE(readsBack("UTF8_STRING", "stored by GTK"));
}

// Content its owner cleared on purpose does not come back: only X11 tells a
// clear from an exit (on Wayland both are an empty selection).
TEST_F(X11KeeperTest, ClearedContentDoesNotComeBack) {
  const auto keeper = startKeeper();
  OwnerLog log(server_.display(), "CLIPBOARD");
  ScriptedOwner first = startOwner({"--selection", "CLIPBOARD", "text/plain=text:cleared"});
  awaitCaptured(first, {"text/plain"});
  log.clear();
  first.process->stop();
  // The keeper handles changes in order: once it captured the next owner it
  // had seen the clear, and a taking of its own would be in the log.
  ScriptedOwner second = startOwner({"--selection", "CLIPBOARD", "text/plain=text:next"});
  awaitCaptured(second, {"text/plain"});
  EXPECT_EQ(log.owners(), (std::vector<xcb_window_t>{first.window, XCB_NONE, second.window}));
}

TEST_F(X11KeeperTest, YieldsToANewOwnerAndKeepsItsContentInstead) {
  const auto keeper = startKeeper();
  ScriptedOwner first = startOwner({"--selection", "CLIPBOARD", "text/plain=text:first"});
  awaitCaptured(first, {"text/plain"});
  first.process->stop();
  ASSERT_TRUE(readsBack("text/plain", "first"));
  ScriptedOwner second = startOwner({"--selection", "CLIPBOARD", "text/plain=text:second"});
  awaitCaptured(second, {"text/plain"});
  EXPECT_EQ(read("text/plain").out, "second");
  second.process->stop();
  EXPECT_TRUE(readsBack("text/plain", "second"));
}

TEST_F(X11KeeperTest, KeepsSixtyFourMebibytes) {
  const auto keeper = startKeeper();
  constexpr std::uint64_t kSize = std::uint64_t{64} << 20;
  // The limit counts every type's bytes: TARGETS and TIMESTAMP are none.
  ScriptedOwner owner = startOwner(
      {"--selection", "CLIPBOARD", "--chunk", "262144", "application/octet-stream=incr:" + std::to_string(kSize)});
  awaitCaptured(owner, {"application/octet-stream"});
  owner.process->stop();
  EXPECT_TRUE(readsBack("application/octet-stream", text(patternBytes(0, kSize))));
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer's own memory is not the program's.
  // Kept once, decoded, never beside the file's bytes as well (which would
  // be 128 MiB at least).
  const long peakKilobytes = statusField(keeper->pid(), "VmHWM");
  EXPECT_GT(peakKilobytes, 64 * 1024);
  EXPECT_LT(peakKilobytes, 96 * 1024);
#endif
}

TEST_F(X11KeeperTest, AStalledOwnerDoesNotTakeTheKeeperDown) {
  const auto keeper = startKeeper();
  ScriptedOwner stalled = startOwner({"--selection", "CLIPBOARD", "text/plain=silent"});
  awaitCaptured(stalled, {"text/plain"});
  stalled.process->stop();
  ScriptedOwner next = startOwner({"--selection", "CLIPBOARD", "text/plain=text:after the stall"});
  awaitCaptured(next, {"text/plain"});
  next.process->stop();
  EXPECT_TRUE(readsBack("text/plain", "after the stall"));
}

TEST_F(X11KeeperTest, AnotherClipboardManagerIsNamedOnceAndKeepingGoesOnByEvents) {
  // Our scripted owner holding CLIPBOARD_MANAGER stands for another manager.
  const ScriptedOwner other = startOwner({"--selection", "CLIPBOARD_MANAGER", "SAVE_TARGETS=refuse"});
  // Detached, so that the caller's part ends once the keeper watches.
  ChildOptions options;
  options.environment = environment();
  const ChildResult started = runChild(VESK_KEEP_PATH, {}, options);
  EXPECT_EQ(started.exitStatus, 0);
  EXPECT_EQ(started.err,
            "clipboard-snapshot-keep: another program is the clipboard manager (it owns CLIPBOARD_MANAGER); keeping "
            "without being asked to before owners exit\n");
  ScriptedOwner owner = startOwner({"--selection", "CLIPBOARD", "text/plain=text:by events"});
  awaitCaptured(owner, {"text/plain"});
  owner.process->stop();
  EXPECT_TRUE(readsBack("text/plain", "by events"));
  // The detached keeper ends with the display.
}

struct PrimaryCase {
  std::string name;
  bool primary;
};

void PrintTo(const PrimaryCase& tested, std::ostream* out) { *out << tested.name; }

class PrimaryTest : public X11KeeperTest, public ::testing::WithParamInterface<PrimaryCase> {};

TEST_P(PrimaryTest, IsKeptOnlyWhenAskedFor) {
  const auto keeper =
      startKeeper(GetParam().primary ? std::vector<std::string>{"--primary"} : std::vector<std::string>{});
  OwnerLog log(server_.display(), "PRIMARY");
  ScriptedOwner owner = startOwner({"--selection", "PRIMARY", "text/plain=text:selected"});
  if (GetParam().primary) {
    awaitCaptured(owner, {"text/plain"});
    owner.process->stop();
    EXPECT_TRUE(readsBack("text/plain", "selected", "primary"));
  } else {
    owner.process->stop();
    // The keeper is still serving CLIPBOARD after the owner left PRIMARY: a
    // capture on CLIPBOARD orders the check after whatever it would have done.
    ScriptedOwner clipboard = startOwner({"--selection", "CLIPBOARD", "text/plain=text:clipboard"});
    awaitCaptured(clipboard, {"text/plain"});
    EXPECT_EQ(log.owners(), (std::vector<xcb_window_t>{owner.window, XCB_NONE}));
    EXPECT_EQ(owner.requests(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Selections, PrimaryTest,
                         ::testing::Values(PrimaryCase{"Left", false}, PrimaryCase{"Kept", true}), CaseName());

TEST_F(X11KeeperTest, ServingIdleWakesNeverAndSigtermEndsWithZero) {
  auto keeper = startKeeper();
  ScriptedOwner owner = startOwner({"--selection", "CLIPBOARD", "text/plain=text:idle"});
  awaitCaptured(owner, {"text/plain"});
  owner.process->stop();
  ASSERT_TRUE(readsBack("text/plain", "idle"));
  // Serving from here on, with nobody asking.
  const long before = statusField(keeper->pid(), "voluntary_ctxt_switches");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(statusField(keeper->pid(), "voluntary_ctxt_switches"), before);
  const int status = keeper->stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace vesk::testing
