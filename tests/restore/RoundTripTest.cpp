// Capture, restore, capture again, on every backend: the second snapshot must
// hold the same types in the same order with the same bytes, and an
// independent reader (xclip on X11, wl-paste through wlr-data-control) must
// get exactly those bytes for every type. wl-paste does not speak
// ext-data-control, so there the second capture is the reader.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "BackendRows.h"
#include "RestoreFixture.h"
#include "TestDesktop.h"

namespace vesk::testing {
namespace {

// What an owner offers and what the first capture must list.
struct Offer {
  std::vector<std::string> owner;  // the scripted owner's rules
  std::vector<std::string> types;
};

struct RoundTripCase {
  std::string name;
  std::vector<Backend> backends;
  // The offer on X11 and on Wayland, each where the row runs there: the
  // display systems name their text types differently.
  std::optional<Offer> x11;
  std::optional<Offer> wayland;
};

const std::vector<RoundTripCase> kRoundTrips{
    {"Text",
     {kX11, kWlr, kExt},
     Offer{{"UTF8_STRING=text:h\xc3\xa9llo, w\xc3\xb6rld", "text/plain=text:plain"}, {"UTF8_STRING", "text/plain"}},
     Offer{{"text/plain=text:h\xc3\xa9llo", "text/html=text:<b>h</b>"}, {"text/plain", "text/html"}}},
    {"BinaryWithNulBytes",
     {kX11, kWlr, kExt},
     Offer{{"application/octet-stream=hex:00ff00000a0d0000"}, {"application/octet-stream"}},
     Offer{{"application/octet-stream=hex:00ff00000a0d0000"}, {"application/octet-stream"}}},
    {"EmptyData",
     {kX11, kWlr, kExt},
     Offer{{"text/plain=empty", "UTF8_STRING=text:x"}, {"text/plain", "UTF8_STRING"}},
     Offer{{"text/plain=empty", "text/html=text:x"}, {"text/plain", "text/html"}}},
    // sway lists a type once however often a source offers it
    // (WaylandRestoreTest.RepeatedTypeServesItsFirstBytes).
    {"RepeatedTypes",
     {kX11},
     Offer{{"--targets-list", "UTF8_STRING,image/png,UTF8_STRING", "UTF8_STRING=text:twice",
            "image/png=hex:89504e470d0a1a0a"},
           {"UTF8_STRING", "image/png", "UTF8_STRING"}},
     std::nullopt},
    // Larger than one request can carry (INCR on the way in and out on X11)
    // and than a pipe holds (served in pieces on Wayland).
    {"SixtyFourMebibytes",
     {kX11, kWlr, kExt},
     Offer{{"image/png=incr:67108864", "UTF8_STRING=text:caption"}, {"image/png", "UTF8_STRING"}},
     Offer{{"image/png=pattern:67108864", "text/plain=text:caption"}, {"image/png", "text/plain"}}},
};

class RoundTripTest : public ::testing::TestWithParam<OnBackend<RoundTripCase>> {
 protected:
  ChildResult save(const std::string& file, std::vector<std::string> options) {
    options.push_back(file);
    ChildOptions childOptions;
    childOptions.environment = desktop_->environment();
    childOptions.environment.push_back("TMPDIR=" + files_.path());
    return runChild(VESK_SAVE_PATH, options, childOptions);
  }

  ChildResult restore(const std::vector<std::string>& arguments) {
    ChildOptions options;
    options.environment = desktop_->environment();
    return runChild(VESK_RESTORE_PATH, arguments, options);
  }

  std::unique_ptr<TestDesktop> desktop_ = TestDesktop::start(GetParam().backend);
  TemporaryDirectory files_;
};

TEST_P(RoundTripTest, SecondCaptureEqualsFirstAndTheReaderGetsEveryType) {
  const RoundTripCase& tested = GetParam().row;
  const std::optional<Offer>& offer = desktop_->isX11() ? tested.x11 : tested.wayland;
  ASSERT_TRUE(offer) << "the row says what its owner offers on " << nameOf(GetParam().backend);
  const DesktopOwner owner = desktop_->startOwner(offer->owner);
  const std::vector<std::string> limits{"--maximum-bytes", std::to_string(128 << 20)};

  const std::string first = files_ / "first.plist";
  const ChildResult captured = save(first, limits);
  ASSERT_EQ(captured.exitStatus, 0) << captured.err;
  const auto before = itemsIn(first);
  ASSERT_EQ(before.size(), 1u);
  std::vector<std::string> types;
  for (const auto& representation : before[0].representations) types.push_back(representation.type);
  ASSERT_EQ(types, offer->types);

  const ChildResult restored = restore({first});
  ASSERT_EQ(restored.exitStatus, 0) << restored.err;
  EXPECT_EQ(restored.out, "");
  EXPECT_EQ(restored.err, "");

  const std::string second = files_ / "second.plist";
  const ChildResult recaptured = save(second, limits);
  ASSERT_EQ(recaptured.exitStatus, 0) << recaptured.err;
  EXPECT_TRUE(itemsIn(second) == before) << "the restored clipboard differs from the captured one";

  // Through ext-data-control the desktop's reader is the helper again, which
  // the second capture already was (with the byte limit this content needs).
  if (GetParam().backend != kExt) {
    expectEveryTypeReadsBack(before[0], desktop_->isX11() ? "xclip" : "wl-paste",
                             [&](const std::string& type) { return desktop_->read(type); });
  }
}

INSTANTIATE_TEST_SUITE_P(X11, RoundTripTest, ::testing::ValuesIn(rowsOn(kX11, kRoundTrips)), RowName());
INSTANTIATE_TEST_SUITE_P(WaylandWlr, RoundTripTest, ::testing::ValuesIn(rowsOn(kWlr, kRoundTrips)), RowName());
INSTANTIATE_TEST_SUITE_P(WaylandExt, RoundTripTest, ::testing::ValuesIn(rowsOn(kExt, kRoundTrips)), RowName());

TEST_F(RestoreTest, RepeatedTypeServesItsFirstBytes) {
  restoreSnapshot(snapshotOf(
      {{{"UTF8_STRING", bytesOf("first")}, {"text/html", bytesOf("<b>x</b>")}, {"UTF8_STRING", bytesOf("second")}}}));
  const std::string file = files_ / "recaptured.plist";
  // Without this check a failed save would show up only as an unreadable file below.
  ASSERT_EQ(save(file).exitStatus, 0);
  const auto items = itemsIn(file);
  ASSERT_EQ(items.size(), 1u);
  // The third entry holds "first", not "second": a request names a type and not a place in the
  // list, so both entries are answered with the same bytes.
  const std::vector<ClipboardSnapshotWire::Item::Representation> expected{
      {"UTF8_STRING", bytesOf("first")}, {"text/html", bytesOf("<b>x</b>")}, {"UTF8_STRING", bytesOf("first")}};
  EXPECT_TRUE(items[0].representations == expected);
}

}  // namespace
}  // namespace vesk::testing
