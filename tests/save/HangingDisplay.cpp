/*
 * Listens on a free display number from 4000 to 4099, on both the abstract and the file socket an
 * X client may try, and sends nothing to whoever connects. The constructor claims both sockets of
 * one number, awaitClient accepts a connection into client_, and awaitClientGone then reads that
 * descriptor until it ends, so the two waits go in that order. The destructor closes the
 * descriptors and removes the socket file.
 */
#include "HangingDisplay.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vesk::testing {
namespace {

constexpr int kPatienceMilliseconds = 30000;

int listenAt(const std::string& path, bool abstract) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name starts with a NUL byte; xcb tries it before the file.
  std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
  // Each byte counted here belongs to an abstract name, so passing the size of the whole structure
  // would pad the name with NULs and clients would miss it. X4000's path has 20 characters, which
  // makes 21 with the leading NUL.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(listener, 4) != 0) {
    ::close(listener);
    return -1;
  }
  return listener;
}

}  // namespace

HangingDisplay::HangingDisplay() {
  ::mkdir("/tmp/.X11-unix", 01777);
  for (int number = 4000; number < 4100; ++number) {
    std::string path = "/tmp/.X11-unix/X";
    path += std::to_string(number);
    const int abstract = listenAt(path, true);
    if (abstract < 0) continue;
    const int file = listenAt(path, false);
    if (file < 0) {
      ::close(abstract);
      continue;
    }
    listeners_[0] = abstract;
    listeners_[1] = file;
    path_ = path;
    // The last X is wanted, as .X11-unix has one too: /tmp/.X11-unix/X4000 gives X4000, then
    // :4000.
    display_ = path.substr(path.rfind('X'));
    display_[0] = ':';
    return;
  }
  throw std::runtime_error("no free display number for a hanging display");
}

HangingDisplay::~HangingDisplay() {
  for (const int listener : listeners_) ::close(listener);
  if (client_ >= 0) ::close(client_);
  ::unlink(path_.c_str());
}

pid_t HangingDisplay::awaitClient() {
  pollfd descriptors[2] = {{listeners_[0], POLLIN, 0}, {listeners_[1], POLLIN, 0}};
  if (::poll(descriptors, 2, kPatienceMilliseconds) <= 0) throw std::runtime_error("no client connected");
  const int listener = descriptors[0].revents != 0 ? listeners_[0] : listeners_[1];
  client_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (client_ < 0 || ::getsockopt(client_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    throw std::runtime_error("cannot accept the client");
  }
  return credentials.pid;
}

bool HangingDisplay::awaitClientGone() {
  // Whatever the client wrote (its greeting) is read and dropped until the end.
  char buffer[4096];
  for (;;) {
    pollfd descriptor{client_, POLLIN, 0};
    if (::poll(&descriptor, 1, kPatienceMilliseconds) <= 0) return false;
    const ssize_t n = ::read(client_, buffer, sizeof buffer);
    // The end of the stream and a read error both count as gone. The patience starts afresh after
    // each read.
    if (n <= 0) return true;
  }
}

}  // namespace vesk::testing
