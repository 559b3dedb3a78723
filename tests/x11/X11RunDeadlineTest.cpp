// --maximum-seconds bounds the whole run: owners that answer each request
// just short of the answer timeout, and displays that accept a connection but
// never answer its setup, end the run near the deadline with the answer a
// timeout gives. The bound asserted (the deadline plus one second) is one
// only a hang crosses. And the display is reached in every form DISPLAY may
// take, with the authorization xcb would present.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>

#include "X11HelperFixture.h"

namespace vesk::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kMaximumSeconds = 3;
constexpr auto kHangBound = std::chrono::seconds(kMaximumSeconds + 1);
const std::vector<std::string> kBounded{"--maximum-seconds", std::to_string(kMaximumSeconds)};

struct HostileOwnerCase {
  const char* name;
  std::vector<std::string> owner;
  // Each delayed answer takes `delay`, so no more data requests than this can
  // have started before the deadline, however slowly the helper runs.
  std::size_t mostDataRequests;
};

void PrintTo(const HostileOwnerCase& tested, std::ostream* out) { *out << tested.name; }

class X11HostileOwnerTest : public X11HelperTest, public ::testing::WithParamInterface<HostileOwnerCase> {};

TEST_P(X11HostileOwnerTest, RunEndsByItsDeadlineAsIfTheAnswerTimedOut) {
  std::vector<std::string> arguments{"--selection", "CLIPBOARD"};
  arguments.insert(arguments.end(), GetParam().owner.begin(), GetParam().owner.end());
  ScriptedOwner owner = startOwner(arguments);

  const HelperOutcome outcome = capture("CLIPBOARD", {1, 64, 1 << 20}, kBounded);

  EXPECT_EQ(outcome.file, failureFile("unreadable-type"));
  EXPECT_LT(outcome.elapsed, kHangBound);
  const std::vector<std::string> requests = owner.requests();
  const auto dataRequests = std::count_if(requests.begin(), requests.end(), [](const std::string& target) {
    return target != "TARGETS" && target != "TIMESTAMP";
  });
  EXPECT_GE(dataRequests, 1);
  EXPECT_LE(static_cast<std::size_t>(dataRequests), GetParam().mostDataRequests);
}

std::vector<std::string> slowTypes(std::size_t count) {
  std::vector<std::string> arguments{"--answer-delay-ms", "2000"};
  for (std::size_t i = 0; i < count; ++i) arguments.push_back("type" + std::to_string(i) + "=text:x");
  return arguments;
}

INSTANTIATE_TEST_SUITE_P(Owners, X11HostileOwnerTest,
                         ::testing::Values(
                             // One byte every 2 s: 32 s in all, each wait well inside the answer timeout.
                             HostileOwnerCase{
                                 "IncrOneByteAtATime", {"--chunk", "1", "--chunk-delay-ms", "2000", "a=incr:16"}, 1},
                             // Fifty types answered 2 s apart: 100 s in all.
                             HostileOwnerCase{"EveryAnswerJustInsideTheTimeout", slowTypes(50), 2}),
                         CaseName());

// A socket that accepts connections (the kernel queues them) but never
// answers, where the helper looks for the display.
class SilentDisplay {
 public:
  enum class Kind { abstractSocket, socketFile, tcp };

  explicit SilentDisplay(Kind kind, int backlog = 8) : backlog_(backlog) {
    for (number_ = 4100; number_ < 4400; ++number_) {
      if (listen(kind)) return;
    }
    throw std::runtime_error("no free display number for a silent display");
  }
  ~SilentDisplay() {
    for (const int client : clients_) ::close(client);
    if (socket_ >= 0) ::close(socket_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;

  int number() const { return number_; }

  // Connects to the abstract socket until the kernel queues no more.
  void fillBacklog() {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    for (;;) {
      const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(client);
        return;
      }
      clients_.push_back(client);
    }
  }

 private:
  bool listen(Kind kind) {
    if (kind == Kind::tcp) {
      socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(6000 + number_ - 4000));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      return bindAndListen(reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number_);
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) return false;
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const bool abstract = kind == Kind::abstractSocket;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    if (!abstract) ::mkdir("/tmp/.X11-unix", 01777);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size());
    if (!bindAndListen(reinterpret_cast<sockaddr*>(&address), length)) return false;
    if (!abstract) path_ = path;
    return true;
  }

  bool bindAndListen(const sockaddr* address, socklen_t length) {
    if (::bind(socket_, address, length) == 0 && ::listen(socket_, backlog_) == 0) return true;
    ::close(socket_);
    socket_ = -1;
    return false;
  }

  int backlog_;
  int number_ = 0;
  int socket_ = -1;
  std::string path_;
  std::vector<int> clients_;
};

TEST(X11SilentDisplayTest, SetupThatNeverComesEndsByTheDeadline) {
  for (const auto kind :
       {SilentDisplay::Kind::abstractSocket, SilentDisplay::Kind::socketFile, SilentDisplay::Kind::tcp}) {
    const SilentDisplay silent(kind);
    std::string display = kind == SilentDisplay::Kind::tcp ? "127.0.0.1:" : ":";
    display += std::to_string(kind == SilentDisplay::Kind::tcp ? silent.number() - 4000 : silent.number());
    SCOPED_TRACE(display);
    const HelperOutcome outcome = runHelper({"DISPLAY=" + display}, "CLIPBOARD", {}, kBounded);
    EXPECT_EQ(outcome.file, failureFile("unavailable"));
    EXPECT_LT(outcome.elapsed, kHangBound);
  }
}

// xcb would wait in connect() for room in the queue, for good.
TEST(X11SilentDisplayTest, DisplayWithAFullBacklogIsUnreachable) {
  SilentDisplay silent(SilentDisplay::Kind::abstractSocket, 0);
  silent.fillBacklog();
  const HelperOutcome outcome = runHelper({"DISPLAY=:" + std::to_string(silent.number())}, "CLIPBOARD", {});
  EXPECT_EQ(outcome.file, failureFile("unavailable"));
  EXPECT_LT(outcome.elapsed, kHangBound);
}

TEST_F(X11HelperTest, NoTimeLeftMeansNothingIsAsked) {
  ScriptedOwner owner = startOwner({"--selection", "CLIPBOARD", "a=text:1"});
  EXPECT_EQ(capture("CLIPBOARD", {}, {"--maximum-seconds", "0"}).file, failureFile("unavailable"));
  EXPECT_TRUE(owner.requests().empty());
}

// Every form of a local display name reaches the same server; TCP ones need
// a server that listens there.
TEST(X11DisplayFormsTest, EveryFormOfTheNameReachesTheDisplay) {
  const XvfbServer server({"-listen", "tcp"});
  const std::string number = server.display().substr(1);
  std::vector<std::string> forms;
  for (const char* form : {":N", ":N.0", "unix:N", "unix/:N", "/tmp/.X11-unix/XN", "127.0.0.1:N", "tcp/localhost:N"}) {
    std::string display = form;
    display.replace(display.find('N'), 1, number);
    forms.push_back(display);
  }
  for (const std::string& display : forms) {
    SCOPED_TRACE(display);
    EXPECT_EQ(runHelper({"DISPLAY=" + display}, "VESK_UNOWNED", {}).file, snapshotFile(0, {}));
  }
  // A screen the server does not have is no display.
  EXPECT_EQ(runHelper({"DISPLAY=:" + number + ".7"}, "VESK_UNOWNED", {}).file, failureFile("unavailable"));
}

TEST(X11DisplayFormsTest, AuthorizationIsTheOneTheAuthorityFileHolds) {
  const TemporaryDirectory files;
  const std::string cookie = "00112233445566778899aabbccddeeff";
  // The server takes every cookie in its file, whatever display it names.
  ASSERT_EQ(runChild("/usr/bin/xauth", {"-f", files / "server", "add", ":0", ".", cookie}).exitStatus, 0);
  const XvfbServer server({"-auth", files / "server"});
  ASSERT_EQ(runChild("/usr/bin/xauth", {"-f", files / "client", "add", server.display(), ".", cookie}).exitStatus, 0);
  ASSERT_EQ(runChild("/usr/bin/xauth",
                     {"-f", files / "wrong", "add", server.display(), ".", "ffeeddccbbaa99887766554433221100"})
                .exitStatus,
            0);

  const std::vector<std::string> display{"DISPLAY=" + server.display()};
  auto with = [&](const std::string& authority) {
    std::vector<std::string> environment = display;
    environment.push_back("XAUTHORITY=" + authority);
    return runHelper(environment, "VESK_UNOWNED", {}).file;
  };
  EXPECT_EQ(with(files / "client"), snapshotFile(0, {}));
  EXPECT_EQ(with(files / "wrong"), failureFile("unavailable"));
  EXPECT_EQ(with(files / "none"), failureFile("unavailable"));
}

}  // namespace
}  // namespace vesk::testing
