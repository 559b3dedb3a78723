// --maximum-seconds bounds a Wayland run as it does an X11 one: an owner
// that never writes, and a compositor socket that accepts and never answers,
// end the run near the deadline (before one second more, a bound only a hang
// crosses); a compositor whose backlog is full is no compositor at all.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "WaylandHelperFixture.h"

namespace vesk::testing {
namespace {

constexpr int kMaximumSeconds = 3;
constexpr auto kHangBound = std::chrono::seconds(kMaximumSeconds + 1);
const std::vector<std::string> kBounded{"--maximum-seconds", std::to_string(kMaximumSeconds)};

using WaylandRunDeadlineTest = WaylandHelperTest;

// The answer timeout (5 s) alone would let this run past the bound.
TEST_F(WaylandRunDeadlineTest, OwnerThatNeverWritesEndsByTheDeadline) {
  WaylandOwner owner = startOwner({"a=text:1", "b=never", "c=text:3"});

  const HelperOutcome outcome = capture("CLIPBOARD", {1, 3, 100}, kBounded);

  EXPECT_EQ(outcome.file, failureFile("unreadable-type"));
  EXPECT_LT(outcome.elapsed, kHangBound);
}

// A listening socket in place of a compositor; it never accepts.
class SilentCompositor {
 public:
  explicit SilentCompositor(int backlog) {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = directory_ / "wayland-silent";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, backlog) != 0) {
      throw std::runtime_error("cannot listen at " + path);
    }
  }
  ~SilentCompositor() {
    ::close(socket_);
    for (const int client : clients_) ::close(client);
  }
  SilentCompositor(const SilentCompositor&) = delete;
  SilentCompositor& operator=(const SilentCompositor&) = delete;

  // Connects until the kernel queues no more connections.
  void fillBacklog() {
    for (;;) {
      const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = directory_ / "wayland-silent";
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        return;
      }
      clients_.push_back(client);
    }
  }

  std::vector<std::string> environment() const {
    return {"XDG_RUNTIME_DIR=" + directory_.path(), "WAYLAND_DISPLAY=wayland-silent"};
  }

 private:
  TemporaryDirectory directory_;
  int socket_ = -1;
  std::vector<int> clients_;
};

TEST(WaylandSilentCompositorTest, CompositorThatNeverAnswersEndsByTheDeadline) {
  const SilentCompositor silent(8);
  const HelperOutcome outcome = runHelper(silent.environment(), "CLIPBOARD", {}, kBounded);
  EXPECT_EQ(outcome.file, failureFile("unavailable"));
  EXPECT_LT(outcome.elapsed, kHangBound);
}

TEST(WaylandSilentCompositorTest, CompositorWithAFullBacklogIsNone) {
  SilentCompositor silent(0);
  silent.fillBacklog();
  // The default deadline: a connection that waited would hold the run for a minute.
  const HelperOutcome outcome = runHelper(silent.environment(), "CLIPBOARD", {});
  EXPECT_EQ(outcome.file, failureFile("unavailable"));
  EXPECT_LT(outcome.elapsed, kHangBound);
}

}  // namespace
}  // namespace vesk::testing
