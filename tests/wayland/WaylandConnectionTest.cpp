// The connection itself, in this process: libwayland reports a failed
// connection through its log, which must say nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "ScopedVariable.h"
#include "wayland/WaylandConnection.h"

namespace vesk::testing {
namespace {

TEST(WaylandConnectionTest, CompositorThatCannotBeFoundIsNoConnectionAndNoMessage) {
  // Without XDG_RUNTIME_DIR libwayland cannot find a relative socket name,
  // and says so through its log.
  ScopedVariable display("WAYLAND_DISPLAY", "wayland-vesk-none");
  ScopedVariable socket("WAYLAND_SOCKET", nullptr);
  ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);

  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  const auto connection =
      platform::wayland::WaylandConnection::open(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace vesk::testing
