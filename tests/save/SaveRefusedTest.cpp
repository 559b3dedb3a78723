// An owner that refuses everything: save's line says why nothing could be
// read, beside the helper's failure code, which the file keeps as it is. Our
// scripted X11 owner refuses as Xwayland's bridge does; a Wayland compositor
// without data-control beside it (the fake compositor announcing none) is a
// session where that bridge is the likely cause, and is named. The real thing
// is cage (wlroots) nested in Xvfb, whose Xwayland refuses X11 readers while
// no X11 window has focus.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ClipboardSnapshotFile.h"
#include "SaveCommand.h"

namespace vesk::testing {
namespace {

constexpr uid_t kNobody = 65534;

const std::string kBridgeNote =
    " offers no data-control, so X11 was read through Xwayland, whose bridge on wlroots compositors such as cage "
    "refuses X11 readers while a Wayland window has focus";

// A compositor with a seat and no data-control, as cage is.
class CompositorWithoutDataControl {
 public:
  CompositorWithoutDataControl()
      : process_(VESK_FAKE_COMPOSITOR_PATH, std::vector<std::string>{directory_ / "wayland-plain", "--seat"}) {
    if (process_.readLine() != "ready") throw std::runtime_error("the fake compositor did not start");
  }
  std::string variable() const { return "WAYLAND_DISPLAY=" + directory_ / "wayland-plain"; }

 private:
  TemporaryDirectory directory_;
  BackgroundProcess process_;
};

struct RefusedCase {
  std::string name;
  std::vector<std::string> script;  // the scripted owner's
  bool compositorBeside;
  std::string code;
  std::string cause;  // after the code; the bridge's note follows where a compositor is beside
};

void PrintTo(const RefusedCase& tested, std::ostream* out) { *out << tested.name; }

class SaveRefusedTest : public SaveCommandTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SaveRefusedTest, SaysWhatTheOwnerRefused) {
  const RefusedCase& tested = GetParam();
  std::vector<std::string> script{"--selection", "CLIPBOARD"};
  script.insert(script.end(), tested.script.begin(), tested.script.end());
  const auto owner = startOwner(script);
  std::optional<CompositorWithoutDataControl> compositor;
  std::vector<std::string> environment{"DISPLAY=" + server_.display()};
  if (tested.compositorBeside) environment.push_back(compositor.emplace().variable());

  const std::string file = files_ / "clip.plist";
  const ChildResult result = save({file}, environment);
  EXPECT_EQ(result.exitStatus, 1);
  std::string expected = "clipboard-snapshot-save: the clipboard was not captured: " + tested.code + " (written to " +
                         file + "): " + tested.cause;
  if (tested.compositorBeside) expected += "; the compositor of " + compositor->variable() + kBridgeNote;
  EXPECT_EQ(result.err, expected + "\n");
  EXPECT_EQ(readClipboardSnapshotFile(file).failure, tested.code);
}

const std::string kRefusedList = "the clipboard's owner refused to list its types (TARGETS), so none could be read";
const std::string kRefusedEveryType = "the clipboard's owner refused every type it listed, or did not answer in time";

// With --unreadable-types fail one refused type is failure enough, and
// nothing more is said (SaveOmitTest.cpp).
INSTANTIATE_TEST_SUITE_P(
    Owners, SaveRefusedTest,
    ::testing::Values(
        RefusedCase{"RefusedTargets", {"TARGETS=refuse", "a=text:1"}, false, "empty-item", kRefusedList},
        RefusedCase{
            "RefusedTargetsBesideACompositor", {"TARGETS=refuse", "a=text:1"}, true, "empty-item", kRefusedList},
        RefusedCase{"NoTypes",
                    {"--targets-list", "TARGETS,TIMESTAMP", "a=text:1"},
                    false,
                    "empty-item",
                    "the clipboard's owner lists no types"},
        RefusedCase{"EveryListedTypeRefused", {"a=refuse", "b=refuse"}, false, "unreadable-type", kRefusedEveryType},
        RefusedCase{"EveryListedTypeRefusedBesideACompositor",
                    {"a=refuse", "b=refuse"},
                    true,
                    "unreadable-type",
                    kRefusedEveryType}),
    CaseName());

// cage, a wlroots kiosk compositor without data-control, nested in the test's
// Xvfb and run as nobody (it refuses root), with wl-copy holding the
// clipboard: its Xwayland refuses every X11 reader, since no X11 window has
// focus. save runs as nobody too (Xwayland admits its own user alone), with
// no TMPDIR, so that its private directory goes to cage's XDG_RUNTIME_DIR.
class CageTest : public SaveCommandTest {
 protected:
  void SetUp() override {
    for (const TemporaryDirectory* directory : {&runtime_, &output_}) {
      ASSERT_EQ(::chown(directory->path().c_str(), kNobody, kNobody), 0);
    }
    // cage's one application: wl-copy, which holds the clipboard until cage
    // ends, and ends with it.
    writeFile(files_ / "session.sh",
              "#!/bin/sh\n"
              "echo \"DISPLAY=$DISPLAY WAYLAND_DISPLAY=$WAYLAND_DISPLAY\"\n"
              "exec wl-copy --foreground 'copied by a Wayland client'\n");
    ASSERT_EQ(::chmod(files_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((files_ / "session.sh").c_str(), 0755), 0);
    cage_ = std::make_unique<BackgroundProcess>(
        VESK_SETPRIV_PATH, asNobody({VESK_CAGE_PATH, "--", files_ / "session.sh"}),
        BackgroundOptions{{"DISPLAY=" + server_.display(), "XDG_RUNTIME_DIR=" + runtime_.path(), "PATH=/usr/bin:/bin",
                           "WLR_BACKENDS=x11", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"}});
    const auto line = cage_->readLine();
    ASSERT_TRUE(line && line->starts_with("DISPLAY=:")) << "cage's session did not start: " << line.value_or("");
    const std::size_t space = line->find(' ');
    display_ = line->substr(0, space);
    wayland_ = line->substr(space + 1);
  }

  static std::vector<std::string> asNobody(const std::vector<std::string>& command) {
    std::vector<std::string> arguments{"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
  }

  ChildResult saveAsNobody(const std::string& file) {
    ChildOptions options;
    options.environment = {display_, wayland_, "XDG_RUNTIME_DIR=" + runtime_.path(), "PATH=/usr/bin:/bin"};
    return runChild(VESK_SETPRIV_PATH, asNobody({VESK_SAVE_PATH, "--force", file}), options);
  }

  TemporaryDirectory runtime_;  // cage's, nobody's
  TemporaryDirectory output_;   // where save, as nobody, writes FILE
  std::unique_ptr<BackgroundProcess> cage_;
  std::string display_;  // "DISPLAY=:N", cage's Xwayland
  std::string wayland_;  // "WAYLAND_DISPLAY=wayland-N", relative to runtime_
};

TEST_F(CageTest, XwaylandsBridgeIsNamedAsTheLikelyCause) {
  const std::string file = output_ / "clip.plist";
  // wl-copy takes the clipboard once its window has focus, and the
  // compositor hands the selection to Xwayland's side in its own time (and
  // starts Xwayland for the first X11 client): until then the clipboard reads
  // as empty, a snapshot of no item.
  ChildResult result;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    result = saveAsNobody(file);
    if (result.exitStatus != 0) break;
    const auto response = readClipboardSnapshotFile(file);
    ASSERT_TRUE(response.snapshot && response.snapshot->items.empty()) << "cage's Xwayland let the clipboard be read";
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "Xwayland's CLIPBOARD had no owner within 30 s";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_EQ(result.err, "clipboard-snapshot-save: the clipboard was not captured: empty-item (written to " + file +
                            "): " + kRefusedList + "; the compositor of " + wayland_ + kBridgeNote + "\n");
  EXPECT_EQ(readClipboardSnapshotFile(file).failure, "empty-item");
  // The private directory was made in the runtime directory, and removed.
  for (const std::string& entry : runtime_.entries()) EXPECT_FALSE(entry.starts_with("clipboard-snapshot-save"));
}

}  // namespace
}  // namespace vesk::testing
