// Which clipboard the helper reads: the rule alone, what the session's probe
// says for each outcome, then real runs against sway, a fake compositor and
// Xvfb in every combination that matters.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <ostream>

#include "BackendChoice.h"
#include "Pasteboard.h"
#include "ScopedVariable.h"
#include "SessionProbe.h"
#include "WaylandHelperFixture.h"

namespace vesk::testing {
namespace {

using platform::Backend;
using platform::chooseBackend;
using platform::ClipboardAbilities;
using platform::SessionClipboard;
using platform::SessionNames;
using platform::WaylandCompositor;

// Checks the choice on two levels. The rule table passes plain values to chooseBackend, while
// BackendChoiceTest builds each environment from real processes and compares the file the helper
// writes, whose content tells which clipboard was read. The remaining tests hand the helper a
// connected socket, or use the fake compositor for particular offers and protocol versions.
// Compositors and owners have to be ready before runHelper starts and stay alive until it returns.
struct RuleCase {
  const char* name;
  // Kept apart from whether the compositor could be reached: the Unreachable rows have this true
  // and `compositor` left at its defaults.
  bool waylandNamed;
  WaylandCompositor compositor;
  bool x11Named;
  Backend expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const RuleCase& tested, std::ostream* out) { *out << tested.name; }

class BackendRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(BackendRuleTest, ChoosesAsDocumented) {
  EXPECT_EQ(chooseBackend(GetParam().waylandNamed, GetParam().compositor, GetParam().x11Named), GetParam().expected);
}

// The two ways Wayland can fall short differ. With X11 named, {true, false, true} (no
// data-control) goes to X11, but {true, true, false} (data-control, no seat) is unavailable: X11
// does not stand in there.
INSTANTIATE_TEST_SUITE_P(
    Rule, BackendRuleTest,
    ::testing::Values(RuleCase{"DataControlAndSeat", true, {true, true, true}, false, Backend::wayland},
                      RuleCase{"DataControlWinsOverX11", true, {true, true, true}, true, Backend::wayland},
                      RuleCase{"NoDataControlLeavesItToX11", true, {true, false, true}, true, Backend::x11},
                      RuleCase{"NoDataControlAndNoX11", true, {true, false, true}, false, Backend::unavailable},
                      RuleCase{"DataControlWithoutSeatNeverX11", true, {true, true, false}, true, Backend::unavailable},
                      RuleCase{"UnreachableCompositorLeavesItToX11", true, {}, true, Backend::x11},
                      RuleCase{"UnreachableCompositorAndNoX11", true, {}, false, Backend::unavailable},
                      RuleCase{"X11Only", false, {}, true, Backend::x11},
                      RuleCase{"Neither", false, {}, false, Backend::unavailable}),
    CaseName());

constexpr ClipboardAbilities kWaylandAbilities{
    .clipboardManager = false, .primary = true, .ownerExitApartFromClear = false, .otherNames = false};
constexpr ClipboardAbilities kX11Abilities{
    .clipboardManager = true, .primary = true, .ownerExitApartFromClear = true, .otherNames = true};

struct DescribedCase {
  const char* name;
  SessionNames names;
  WaylandCompositor compositor;
  bool served;
  ClipboardAbilities can;
  const char* unavailable;
  const char* captureUnavailable;
};

void PrintTo(const DescribedCase& tested, std::ostream* out) { *out << tested.name; }

class SessionDescriptionTest : public ::testing::TestWithParam<DescribedCase> {};

TEST_P(SessionDescriptionTest, SaysWhatServesWhatItCanDoAndWhyNot) {
  const SessionClipboard session = platform::describeSession(GetParam().names, GetParam().compositor);
  EXPECT_EQ(session.served, GetParam().served);
  EXPECT_TRUE(session.can == GetParam().can);
  EXPECT_EQ(session.unavailable, GetParam().unavailable);
  EXPECT_EQ(session.captureUnavailable, GetParam().captureUnavailable);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SessionDescriptionTest,
    ::testing::Values(
        DescribedCase{"Wayland",
                      {"wayland-1", false, ":0"},
                      {true, true, true},
                      true,
                      kWaylandAbilities,
                      "",
                      "the compositor of WAYLAND_DISPLAY=wayland-1 was reached now, but not during the capture, or "
                      "it closed the connection"},
        DescribedCase{"WaylandSocket",
                      {"", true, ""},
                      {true, true, true},
                      true,
                      kWaylandAbilities,
                      "",
                      "the compositor of WAYLAND_SOCKET was reached now, but not during the capture, or it closed "
                      "the connection"},
        DescribedCase{"X11",
                      {"", false, ":5"},
                      {},
                      true,
                      kX11Abilities,
                      "",
                      "DISPLAY=:5 is set but its X server could not be reached or closed the connection"},
        DescribedCase{"X11BesideCompositorWithoutDataControl",
                      {"wayland-0", false, ":0"},
                      {true, false, true},
                      true,
                      kX11Abilities,
                      "",
                      "DISPLAY=:0 is set but its X server could not be reached or closed the connection"},
        DescribedCase{"Neither",
                      {},
                      {},
                      false,
                      {},
                      "no Wayland compositor with data-control and no X11 display",
                      "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        DescribedCase{"DataControlWithoutSeat",
                      {"wayland-0", false, ":0"},
                      {true, true, false},
                      false,
                      {},
                      "the Wayland compositor offers data-control but no seat",
                      "the compositor of WAYLAND_DISPLAY=wayland-0 offers data-control but no seat"},
        DescribedCase{"NoDataControlAndNoX11",
                      {"wayland-0", false, ""},
                      {true, false, true},
                      false,
                      {},
                      "no Wayland compositor with data-control and no X11 display",
                      "the compositor of WAYLAND_DISPLAY=wayland-0 offers no data-control, and DISPLAY is not set"},
        DescribedCase{"UnreachableAndNoX11",
                      {"", true, ""},
                      {},
                      false,
                      {},
                      "no Wayland compositor with data-control and no X11 display",
                      "the compositor of WAYLAND_SOCKET could not be reached, and DISPLAY is not set"}),
    CaseName());

// The one probe test in this executable: the probe's answer is kept for the
// process, which ctest gives each test of its own.
TEST(SessionProbeTest, CompositorIsAskedOnceAndItsConnectionReadsTheClipboard) {
  HeadlessSway sway;
  BackgroundOptions ownerOptions;
  ownerOptions.environment = {sway.environment()};
  BackgroundProcess owner(VESK_WAYLAND_SCRIPTED_OWNER_PATH, {"text/plain=text:from wayland"}, ownerOptions);
  ASSERT_EQ(owner.readLine(), "ready");
  const ScopedVariable display("DISPLAY", nullptr);
  const ScopedVariable socket("WAYLAND_SOCKET", nullptr);
  std::optional<ScopedVariable> wayland;
  wayland.emplace("WAYLAND_DISPLAY", sway.socket().c_str());

  const SessionClipboard& session = platform::probeSession(platform::Clock::now() + platform::kAnswerTimeout);
  EXPECT_TRUE(session.served);
  EXPECT_TRUE(session.can == kWaylandAbilities);
  EXPECT_EQ(session.unavailable, "");

  // From now on WAYLAND_DISPLAY names no compositor: neither the answer nor
  // the reader can have asked again.
  wayland.emplace("WAYLAND_DISPLAY", "/nonexistent/vesk/wayland-0");
  EXPECT_EQ(&platform::probeSession(platform::Clock::now() + platform::kAnswerTimeout), &session);
  const platform::Deadline deadline = platform::Clock::now() + platform::kAnswerTimeout;
  const auto pasteboard = platform::makeSystemPasteboardService(deadline)->pasteboardWithName("CLIPBOARD");
  const auto items = pasteboard->pasteboardItems();
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front()->types(), std::vector<std::string>{"text/plain"});
  const platform::PasteboardData data = items->front()->dataForType("text/plain", 1 << 20);
  EXPECT_EQ(data.status, platform::PasteboardData::Status::present);
  EXPECT_EQ(data.bytes, bytesOf("from wayland"));
}

// A fake compositor on a socket of its own.
struct FakeCompositor {
  // Declared before `socket`, whose initializer uses it. Members are destroyed in reverse, so the
  // process handle goes before the directory that holds its socket.
  std::unique_ptr<TemporaryDirectory> directory = std::make_unique<TemporaryDirectory>();
  std::string socket = *directory / "wayland-fake";
  std::unique_ptr<BackgroundProcess> process;

  // The socket's path is the first argument and the options follow it.
  explicit FakeCompositor(const std::vector<std::string>& options) {
    std::vector<std::string> arguments{socket};
    arguments.insert(arguments.end(), options.begin(), options.end());
    process = std::make_unique<BackgroundProcess>(VESK_FAKE_COMPOSITOR_PATH, arguments);
    // Waiting for this line keeps the helper from connecting too early. Output that ends without a
    // line also differs from "ready" and throws.
    if (process->readLine() != "ready") throw std::runtime_error("the fake compositor did not start");
  }
  std::string environment() const { return "WAYLAND_DISPLAY=" + socket; }
};

// Every value but `none` puts a Wayland variable into the helper's environment, including the two
// that lead nowhere.
enum class WaylandSide {
  none,
  sway,                 // with data-control and a seat, its clipboard holding "from wayland"
  withoutDataControl,   // a seat only, as GNOME's
  withoutSeat,          // data-control only
  endingTheDevice,      // data-control whose device is finished at once
  unreachable,          // WAYLAND_DISPLAY names no socket
  unreachableRelative,  // a relative name and no XDG_RUNTIME_DIR to find it in
};

struct ChoiceCase {
  const char* name;
  WaylandSide wayland;
  bool x11;              // an X display whose CLIPBOARD holds "from x11"
  // Anything but the two backend names is handed to failureFile as the code to expect.
  const char* expected;  // "wayland", "x11" or a failure code
};

void PrintTo(const ChoiceCase& tested, std::ostream* out) { *out << tested.name; }

// The X11 fixture serves every case, also those without X11; there DISPLAY is simply not put into
// the environment.
class BackendChoiceTest : public X11HelperTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(BackendChoiceTest, HelperReadsTheChosenClipboard) {
  std::vector<std::string> environment;
  std::unique_ptr<BackgroundProcess> xclip;
  // The two sides hold different texts, so the snapshot shows which one was read even when both
  // are there.
  if (GetParam().x11) {
    xclip = startXclip(bytesOf("from x11"));
    environment.push_back("DISPLAY=" + server_.display());
  }
  // Declared outside the switch so that they live through runHelper. Reverse destruction lets go
  // of the owner before the compositor it is connected to.
  std::unique_ptr<HeadlessSway> sway;
  std::unique_ptr<BackgroundProcess> owner;
  std::unique_ptr<FakeCompositor> fake;
  switch (GetParam().wayland) {
    case WaylandSide::none:
      break;
    // The braces are needed: later case labels may not jump past the initialization of `options`.
    case WaylandSide::sway: {
      sway = std::make_unique<HeadlessSway>();
      BackgroundOptions options;
      options.environment = {sway->environment()};
      owner = std::make_unique<BackgroundProcess>(VESK_WAYLAND_SCRIPTED_OWNER_PATH,
                                                  std::vector<std::string>{"text/plain=text:from wayland"}, options);
      // Without this wait the helper could read the clipboard before the owner has offered
      // anything.
      ASSERT_EQ(owner->readLine(), "ready");
      environment.push_back(sway->environment());
      break;
    }
    case WaylandSide::withoutDataControl:
      fake = std::make_unique<FakeCompositor>(std::vector<std::string>{"--seat"});
      environment.push_back(fake->environment());
      break;
    case WaylandSide::withoutSeat:
      fake = std::make_unique<FakeCompositor>(std::vector<std::string>{"--data-control", "2"});
      environment.push_back(fake->environment());
      break;
    case WaylandSide::endingTheDevice:
      // Seat and data-control are both present, so Wayland is chosen, and the device ends only
      // afterwards. The DeviceFinished case has X11 at hand and still expects "unavailable": a
      // choice once made is not revised.
      fake = std::make_unique<FakeCompositor>(std::vector<std::string>{"--seat", "--data-control", "2", "--finish"});
      environment.push_back(fake->environment());
      break;
    case WaylandSide::unreachable:
      environment.push_back("WAYLAND_DISPLAY=/nonexistent/vesk/wayland-0");
      break;
    case WaylandSide::unreachableRelative:
      environment.push_back("WAYLAND_DISPLAY=wayland-0");
      break;
  }

  const HelperOutcome outcome = runHelper(environment, "CLIPBOARD", {});

  const std::string expected = GetParam().expected;
  if (expected == "wayland") {
    // The count is taken from the file under test, so its value is not checked here; the rest of
    // the file has to match exactly.
    EXPECT_EQ(outcome.file, snapshotFile(runUniqueCountOf(outcome.file), {{{"text/plain", bytesOf("from wayland")}}}));
  } else if (expected == "x11") {
    // The type differs from the Wayland owner's as well: xclip offers its text as UTF8_STRING.
    EXPECT_EQ(outcome.file, snapshotFile(runUniqueCountOf(outcome.file), {{{"UTF8_STRING", bytesOf("from x11")}}}));
  } else {
    EXPECT_EQ(outcome.file, failureFile(expected));
  }
}

// The pairs with and without X11 matter: withoutDataControl gives "x11" when a display is there
// and "unavailable" when it is not. In BothWithDataControl both clipboards hold text and Wayland's
// has to win.
INSTANTIATE_TEST_SUITE_P(
    Environments, BackendChoiceTest,
    ::testing::Values(ChoiceCase{"WaylandOnly", WaylandSide::sway, false, "wayland"},
                      ChoiceCase{"X11Only", WaylandSide::none, true, "x11"},
                      ChoiceCase{"BothWithDataControl", WaylandSide::sway, true, "wayland"},
                      ChoiceCase{"BothWithoutDataControl", WaylandSide::withoutDataControl, true, "x11"},
                      ChoiceCase{"WaylandWithoutDataControlAlone", WaylandSide::withoutDataControl, false,
                                 "unavailable"},
                      ChoiceCase{"DataControlWithoutSeat", WaylandSide::withoutSeat, true, "unavailable"},
                      ChoiceCase{"DeviceFinished", WaylandSide::endingTheDevice, true, "unavailable"},
                      ChoiceCase{"WaylandUnreachable", WaylandSide::unreachable, true, "x11"},
                      ChoiceCase{"WaylandUnreachableAlone", WaylandSide::unreachableRelative, false, "unavailable"},
                      ChoiceCase{"Neither", WaylandSide::none, false, "unavailable"}),
    CaseName());

TEST(WaylandSocketTest, ConnectionHandedOverAsDescriptorIsUsed) {
  // WAYLAND_SOCKET names a descriptor already connected to the compositor,
  // as a compositor gives the clients it starts.
  HeadlessSway sway;
  // Only the owner is told the compositor's name. The helper gets just WAYLAND_SOCKET, so reading
  // this text shows that it used the descriptor.
  BackgroundOptions ownerOptions;
  ownerOptions.environment = {sway.environment()};
  BackgroundProcess owner(VESK_WAYLAND_SCRIPTED_OWNER_PATH, {"text/plain=text:through a descriptor"}, ownerOptions);
  ASSERT_EQ(owner.readLine(), "ready");
  // Not closed on exec: the helper inherits it.
  const int connected = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; with the structure zeroed above, the path
  // stays terminated.
  std::strncpy(address.sun_path, sway.socket().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(connected, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  // An inherited descriptor keeps its number in the child, so the number can be passed as text.
  // This process closes its own copy only after the helper is done.
  const HelperOutcome outcome = runHelper({"WAYLAND_SOCKET=" + std::to_string(connected)}, "CLIPBOARD", {});
  ::close(connected);

  EXPECT_EQ(outcome.file,
            snapshotFile(runUniqueCountOf(outcome.file), {{{"text/plain", bytesOf("through a descriptor")}}}));
}

// Offers that wlroots would not pass on, from the fake compositor.
TEST(FakeCompositorOfferTest, RepeatedTypesStayRepeatedInTheirOrder) {
  // The second "a" comes after "b", so merging repeats or sorting types would both show. "b="
  // offers a type without content, which has to appear with empty bytes and not be dropped.
  FakeCompositor fake({"--seat", "--data-control", "2", "--offer", "a=first", "--offer", "b=", "--offer", "a=first"});

  const HelperOutcome outcome = runHelper({fake.environment()}, "CLIPBOARD", {});

  EXPECT_EQ(outcome.file, snapshotFile(runUniqueCountOf(outcome.file),
                                       {{{"a", bytesOf("first")}, {"b", {}}, {"a", bytesOf("first")}}}));
}

TEST(FakeCompositorOfferTest, ProtocolVersionOneHasNoPrimarySelection) {
  // The regular selection has content, so the first run shows that version 1 can be read at all
  // before the second asks for PRIMARY.
  FakeCompositor fake({"--seat", "--data-control", "1", "--offer", "text/plain=regular"});

  const HelperOutcome clipboard = runHelper({fake.environment()}, "CLIPBOARD", {});
  EXPECT_EQ(clipboard.file, snapshotFile(runUniqueCountOf(clipboard.file), {{{"text/plain", bytesOf("regular")}}}));
  // A missing primary selection is no failure: the expected file is a snapshot with count 0 and no
  // items, and the regular text must not turn up in its place.
  EXPECT_EQ(runHelper({fake.environment()}, "PRIMARY", {}).file, snapshotFile(0, {}));
}

}  // namespace
}  // namespace vesk::testing
