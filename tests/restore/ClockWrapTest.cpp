// X server time is 32-bit milliseconds and wraps every 49.7 days. A restore
// that took the clipboard shortly before the wrap still serves readers whose
// requests carry times from after it. The server runs under libfaketime,
// whose offset the test moves through a file the library rereads on every
// clock reading, so the clock crosses the wrap when the test says so.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "RestoreFixture.h"
#include "X11Requestor.h"

namespace vesk::testing {
namespace {

constexpr std::uint64_t kRing = std::uint64_t{1} << 32;

class ClockWrapTest : public ::testing::Test {
 protected:
  // Replaces the offset whole, so that the server never reads half a file.
  void setOffset(std::uint64_t seconds) {
    offsetSeconds_ = seconds;
    const std::string next = files_ / "faketime.next";
    writeFile(next, std::string("+").append(std::to_string(seconds)).append("s\n"));
    if (std::rename(next.c_str(), offsetFile_.c_str()) != 0) throw std::runtime_error("rename");
  }

  // Moves the server's clock forward until it reads `target` (to the second).
  void moveClockTo(std::uint32_t target) {
    const std::uint64_t ahead = (std::uint64_t{target} + kRing - requestor_.serverTime()) % kRing;
    setOffset(offsetSeconds_ + (ahead + 500) / 1000);
  }

  // The server's environment, its clock not moved yet.
  std::vector<std::string> fakeClock() {
    setOffset(0);
    return {"LD_PRELOAD=" VESK_LIBFAKETIME, "FAKETIME_TIMESTAMP_FILE=" + offsetFile_, "FAKETIME_NO_CACHE=1"};
  }

  TemporaryDirectory files_;
  std::string offsetFile_ = files_ / "faketime";
  std::uint64_t offsetSeconds_ = 0;
  XvfbServer server_{{}, fakeClock()};
  X11Requestor requestor_{server_.display()};
};

TEST_F(ClockWrapTest, GtkPastesFromARestoreThatTookTheClipboardBeforeTheClockWrapped) {
  // A minute before the wrap: far more than restoring takes.
  moveClockTo(static_cast<std::uint32_t>(kRing - 60000));
  const xcb_timestamp_t beforeWrap = requestor_.serverTime();
  ASSERT_GT(beforeWrap, kRing - 120000) << "libfaketime did not move the server's clock";

  const std::string file = files_ / "wrap.plist";
  writeSnapshot(file, snapshotOf({{{"UTF8_STRING", bytesOf("pasted across the wrap")}}}));
  ChildOptions restoreOptions;
  restoreOptions.environment = {"DISPLAY=" + server_.display()};
  const ChildResult restored = runChild(VESK_RESTORE_PATH, {file}, restoreOptions);
  ASSERT_EQ(restored.exitStatus, 0) << restored.err;

  const xcb_atom_t property = requestor_.convert("TIMESTAMP", "VESK_TIME");
  ASSERT_NE(property, XCB_ATOM_NONE);
  const auto taken = requestor_.read(property, true);
  ASSERT_EQ(taken.value.size(), 4u);
  std::uint32_t acquiredAt = 0;
  std::memcpy(&acquiredAt, taken.value.data(), sizeof acquiredAt);
  ASSERT_GE(acquiredAt, beforeWrap) << "the restore took the clipboard after the wrap";

  // A minute past the wrap; the server has wrapped once its time reads
  // below the time the restore took the clipboard at.
  moveClockTo(60000);
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  xcb_timestamp_t now = requestor_.serverTime();
  while (now >= acquiredAt && std::chrono::steady_clock::now() < patience) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = requestor_.serverTime();
  }
  ASSERT_LT(now, acquiredAt) << "the server's clock did not wrap";

  ChildOptions gtkOptions;
  gtkOptions.environment = {"DISPLAY=" + server_.display(), "NO_AT_BRIDGE=1"};
  const ChildResult gtk = runChild(VESK_PYTHON, {VESK_GTK_READER, "UTF8_STRING"}, gtkOptions);
  ASSERT_EQ(gtk.exitStatus, 0) << gtk.err;
  const nlohmann::json pasted = nlohmann::json::parse(gtk.out);
  EXPECT_EQ(pasted["text"], "pasted across the wrap");
  EXPECT_EQ(pasted["bytes"], "706173746564206163726f7373207468652077726170");
}

}  // namespace
}  // namespace vesk::testing
