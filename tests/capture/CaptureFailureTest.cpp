// Every failure code the owners of each backend can cause, from one table:
// the scripted X11 owner on a private Xvfb, the scripted data-control owner
// on a headless sway (wlr-data-control) and on the fake compositor
// announcing ext-data-control alone. A row runs on the backends it lists;
// what only one display system can show (INCR, refused conversions, a
// connection killed mid-read; a pipe written forever, a type never written)
// lists that one.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "BackendRows.h"
#include "TestDesktop.h"

namespace vesk::testing {
namespace {

struct FailureCase {
  const char* name;
  std::vector<Backend> backends;
  std::vector<std::string> owner;  // the scripted owner's rules
  Limits limits;
  const char* failure;
  // Types the helper must not have asked for by the time it gave up, on every backend.
  std::vector<std::string> neverRequested;
  // Everything a Wayland owner is asked, in order (an X11 owner is asked
  // TARGETS and TIMESTAMP besides, so there only `neverRequested` holds).
  std::optional<std::vector<std::string>> waylandRequests;
};

// What a Wayland owner is asked; none for a row that runs on X11 alone.
using Asked = std::vector<std::string>;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

const std::vector<FailureCase> kFailures{
    // On every backend.
    {"ItemLimit", {kX11, kWlr, kExt}, {"a=text:1"}, {0, 10, 100}, "item-limit", {"a"}, Asked{}},
    {"TypeLimit",
     {kX11, kWlr, kExt},
     {"a=text:1", "b=text:2", "c=text:3"},
     {1, 2, 100},
     "type-limit",
     {"a", "b", "c"},
     Asked{}},
    {"ByteLimitInOneType", {kX11, kWlr, kExt}, {"a=text:0123456789"}, {1, 1, 9}, "byte-limit", {}, Asked{"a"}},
    {"ByteLimitAcrossTypes",
     {kX11, kWlr, kExt},
     {"a=text:123456", "b=text:123456", "c=text:1"},
     {1, 3, 11},
     "byte-limit",
     {"c"},
     Asked{"a", "b"}},
    {"ByteLimitZero", {kX11, kWlr, kExt}, {"a=empty", "b=text:x"}, {1, 2, 0}, "byte-limit", {}, Asked{"a", "b"}},
    // X11: one large property, and INCR transfers announced or not.
    {"ByteLimitLargeProperty", {kX11}, {"a=pattern:2097152"}, {1, 1, kMiB}, "byte-limit", {}, {}},
    {"ByteLimitIncrAnnounced", {kX11}, {"--chunk", "262144", "a=incr:3145733"}, {1, 1, 3145732}, "byte-limit", {}, {}},
    {"ByteLimitIncrUnannounced",
     {kX11},
     {"--chunk", "262144", "a=incr-unannounced:3145733"},
     {1, 1, 3145732},
     "byte-limit",
     {},
     {}},
    // Wayland: an owner that writes for ever into the pipe.
    {"ByteLimitOwnerWritesForever",
     {kWlr, kExt},
     {"a=forever", "b=text:1"},
     {1, 2, kMiB},
     "byte-limit",
     {},
     Asked{"a"}},
    // X11: a refused conversion. Wayland: a type never written, which waits out
    // the answer deadline once; the owner is asked nothing more.
    {"UnreadableTypeRefused", {kX11}, {"a=text:1", "b=refuse", "c=text:3"}, {1, 3, 100}, "unreadable-type", {"c"}, {}},
    {"UnreadableTypeNeverWritten",
     {kWlr, kExt},
     {"a=text:1", "b=never", "c=text:3"},
     {1, 3, 100},
     "unreadable-type",
     {},
     Asked{"a", "b"}},
    {"EmptyItemTargetsRefused", {kX11}, {"TARGETS=refuse", "a=text:1"}, {1, 3, 100}, "empty-item", {"a"}, {}},
    {"EmptyItemOnlyProtocolTargets",
     {kX11},
     {"--targets-list", "TARGETS,TIMESTAMP,MULTIPLE,SAVE_TARGETS,DELETE,INSERT_SELECTION,0", "DELETE=text:gone"},
     {1, 3, 100},
     "empty-item",
     {"DELETE", "MULTIPLE", "SAVE_TARGETS", "INSERT_SELECTION"},
     {}},
    {"EmptyItemWithoutTypes", {kWlr, kExt}, {}, {1, 3, 100}, "empty-item", {}, Asked{}},
    // X11: the owner takes the selection again, hands it over or leaves.
    {"ChangedSameClientTakesItAgain",
     {kX11},
     {"a=text:1", "b=text:2", "--on", "a=retake"},
     {1, 3, 100},
     "changed-during-read",
     {},
     {}},
    {"ChangedAnotherClientTakesIt",
     {kX11},
     {"a=text:1", "b=text:2", "--on", "a=handover"},
     {1, 3, 100},
     "changed-during-read",
     {},
     {}},
    {"ChangedOwnerLeaves",
     {kX11},
     {"a=text:1", "b=text:2", "--on", "b=quit"},
     {1, 3, 100},
     "changed-during-read",
     {},
     {}},
    // Wayland: once the selection is replaced, the compositor answers for the
    // old offer with nothing and no longer asks its owner.
    {"ChangedWhileAnswering",
     {kWlr, kExt},
     {"a=text:1", "b=text:2", "--on", "a=reselect"},
     {1, 3, 100},
     "changed-during-read",
     {},
     Asked{"a"}},
    {"ChangedAtTheLastType",
     {kWlr, kExt},
     {"a=text:1", "b=text:2", "--on", "b=reselect"},
     {1, 3, 100},
     "changed-during-read",
     {},
     Asked{"a", "b"}},
    // X11: the helper's connection killed while it reads.
    {"UnavailableConnectionLost",
     {kX11},
     {"a=text:1", "b=text:2", "--on", "a=kill-requestor"},
     {1, 3, 100},
     "unavailable",
     {"b"},
     {}},
};

class CaptureFailureTest : public ::testing::TestWithParam<OnBackend<FailureCase>> {
 protected:
  std::unique_ptr<TestDesktop> desktop_ = TestDesktop::start(GetParam().backend);
};

TEST_P(CaptureFailureTest, ReadEndsWithTheFailure) {
  const FailureCase& tested = GetParam().row;
  DesktopOwner owner = desktop_->startOwner(tested.owner);

  EXPECT_EQ(desktop_->capture("CLIPBOARD", tested.limits).file, failureFile(tested.failure));
  const std::vector<std::string> requests = owner.requests();
  for (const std::string& type : tested.neverRequested) {
    EXPECT_EQ(std::count(requests.begin(), requests.end(), type), 0) << type;
  }
  if (!desktop_->isX11()) {
    ASSERT_TRUE(tested.waylandRequests) << "a Wayland row says what its owner is asked";
    EXPECT_EQ(requests, *tested.waylandRequests);
  }
}

INSTANTIATE_TEST_SUITE_P(X11, CaptureFailureTest, ::testing::ValuesIn(rowsOn(kX11, kFailures)), RowName());
INSTANTIATE_TEST_SUITE_P(WaylandWlr, CaptureFailureTest, ::testing::ValuesIn(rowsOn(kWlr, kFailures)), RowName());
INSTANTIATE_TEST_SUITE_P(WaylandExt, CaptureFailureTest, ::testing::ValuesIn(rowsOn(kExt, kFailures)), RowName());

}  // namespace
}  // namespace vesk::testing
