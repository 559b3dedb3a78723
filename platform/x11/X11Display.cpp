/*
 * Turns the text of DISPLAY into a ready xcb connection. connectToDisplay drives it:
 * parseDisplayName splits the name, connectSocket picks a Unix or TCP route, authorizationFor
 * looks up a cookie for the peer actually reached, and xcb does the setup exchange on that socket
 * while a SetupWatchdog holds a timer. One absolute deadline is handed down to the steps that
 * wait, so time spent in one is gone for the next. Failing to reach the display ends in
 * unreachable, which throws ClipboardUnavailable.
 */
#include "X11Display.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <X11/Xauth.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "Pasteboard.h"
#include "posix/FileDescriptor.h"

namespace vesk::platform::x11 {
namespace {

constexpr std::string_view kSocketDirectory = "/tmp/.X11-unix/X";
constexpr int kTcpPortBase = 6000;

[[noreturn]] void unreachable(const std::string& why) { throw ClipboardUnavailable(why); }

// Nine digits at most, so the largest value, 999999999, fits an int without an overflow check.
// `value` may hold a partial number after a failure: "12x" leaves 12 there.
bool parseNumber(std::string_view digits, int& value) {
  if (digits.empty() || digits.size() > 9) return false;
  value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// "/path/to/socket" or "/path/to/socket.SCREEN", as xcb accepts them.
std::optional<DisplayName> parseSocketPath(std::string_view text) {
  DisplayName name;
  name.socketPath = true;
  name.protocol = "unix";
  name.host = std::string(text);
  struct stat status {};
  // The whole text is tried as a path first, so a socket whose own name ends in ".1" is found as
  // it is, with screen 0. Only when nothing exists there is "/run/x.1" split into "/run/x" and
  // screen 1.
  if (::stat(name.host.c_str(), &status) != 0) {
    const std::size_t dot = name.host.rfind('.');
    if (dot == std::string::npos || !parseNumber(std::string_view(name.host).substr(dot + 1), name.screen)) {
      return std::nullopt;
    }
    name.host.resize(dot);
    if (::stat(name.host.c_str(), &status) != 0) return std::nullopt;
  }
  if (!S_ISSOCK(status.st_mode)) return std::nullopt;
  return name;
}

// A Unix stream socket connected to `address`; nullopt with errno set when the
// connection is refused or nobody listens there.
std::optional<FileDescriptor> connectUnix(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with NUL
  // Both kinds need one byte beside the path, the leading NUL or the ending one. With Linux's
  // 108-byte sun_path, 107 characters fit and 108 do not.
  if (path.size() + offset + (abstract ? 0 : 1) > sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // The length must be exact for an abstract name: it has no terminator, and trailing zero bytes
  // would count as part of the name.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  // A local connection is made or refused at once; one that would wait (a
  // full backlog) is refused here rather than waited for.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    // Closing the descriptor may overwrite errno, which connectSocket reads to decide whether to
    // try the next route.
    const int error = errno;
    socket = FileDescriptor();
    errno = error;
    return std::nullopt;
  }
  return socket;
}

// Resolves `host` in the background and waits for the answer until `deadline`.
// A request still running then is left to finish on its own: it is never
// freed, since the resolver may still write to it.
addrinfo* resolve(const std::string& host, const std::string& port, Clock::time_point deadline) {
  struct Request {
    std::string host;
    std::string port;
    addrinfo hints{};
    gaicb block{};
  };
  // On the heap, because the resolver works on the block, hints and strings after getaddrinfo_a
  // returns and may outlive this call. The block points into the request's own strings, so they
  // are filled in first and not changed afterwards.
  auto request = std::make_unique<Request>();
  request->host = host;
  request->port = port;
  request->hints.ai_family = AF_UNSPEC;
  request->hints.ai_socktype = SOCK_STREAM;
  request->hints.ai_flags = AI_NUMERICSERV;
  request->block.ar_name = request->host.c_str();
  request->block.ar_service = request->port.c_str();
  request->block.ar_request = &request->hints;
  gaicb* list[] = {&request->block};
  if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) unreachable("cannot resolve the X display's host " + host);
  for (;;) {
    const int error = ::gai_error(&request->block);
    // Only the request is freed here; the address list passes to the caller, who must release it
    // with freeaddrinfo.
    if (error == 0) return request->block.ar_result;
    if (error != EAI_INPROGRESS) unreachable("cannot resolve the X display's host " + host);
    const int left = pollTimeout(deadline);
    if (left == 0) {
      // EAI_CANCELED alone proves that the resolver has let go of the request. On any other answer
      // the unique_ptr gives it up, so that the throw below does not free it.
      if (::gai_cancel(&request->block) != EAI_CANCELED) (void)request.release();
      unreachable("resolving the X display's host " + host + " took past the deadline");
    }
    // Milliseconds split into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns. However
    // the wait ends, the loop asks for the status again.
    const timespec wait{left / 1000, (left % 1000) * 1000000L};
    ::gai_suspend(list, 1, &wait);
  }
}

// A TCP connection to the first address of `host` that accepts one.
FileDescriptor connectTcp(std::string host, int display, Clock::time_point deadline) {
  // An IPv6 host comes in brackets, which the resolver does not take: "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "localhost";
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(
      resolve(host, std::to_string(kTcpPortBase + display), deadline), &::freeaddrinfo);
  for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
    FileDescriptor socket(::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) continue;
    if (::connect(socket.get(), address->ai_addr, address->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) continue;
      pollfd descriptor{socket.get(), POLLOUT, 0};
      int ready;
      do {
        // The timeout is computed anew on each round, so repeated signals cannot stretch the wait
        // past the deadline.
        ready = ::poll(&descriptor, 1, pollTimeout(deadline));
      } while (ready < 0 && errno == EINTR);
      // The deadline is shared by all addresses, so running out of time ends the whole attempt
      // instead of moving on to the next address.
      if (ready == 0) unreachable("connecting to the X display's host " + host + " took past the deadline");
      int error = 0;
      socklen_t length = sizeof error;
      // poll also reports a failed connection as ready; SO_ERROR tells the two apart. On failure
      // the loop goes on, and leaving the scope closes this socket.
      if (ready < 0 || ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) continue;
    }
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
  }
  unreachable("cannot connect to the X display's host " + host);
}

FileDescriptor connectSocket(const DisplayName& name, Clock::time_point deadline) {
  if (!name.isLocal()) return connectTcp(name.host, name.display, deadline);
  // Reached by a name such as "foo/:0": its empty host counts as local although its protocol is
  // not "unix".
  if (!name.protocol.empty() && name.protocol != "unix") unreachable("unknown X display protocol " + name.protocol);
  const std::string path = name.socketPath ? name.host : std::string(kSocketDirectory) + std::to_string(name.display);
  // The abstract socket first, then the file, as xcb tries them.
  if (auto socket = connectUnix(path, true)) return std::move(*socket);
  // These two errors mean that nobody listens under the abstract name. Any other, such as a full
  // backlog, ends the attempt without trying the file.
  if (errno != ENOENT && errno != ECONNREFUSED) unreachable("cannot connect to the X display's socket " + path);
  if (auto socket = connectUnix(path, false)) return std::move(*socket);
  // A display given as ":N" may still be served over TCP on this machine.
  if (name.protocol.empty() && name.host.empty()) return connectTcp("", name.display, deadline);
  unreachable("cannot connect to the X display's socket " + path);
}

struct XauFree {
  void operator()(Xauth* auth) const noexcept { XauDisposeAuth(auth); }
};

// What xcb_connect would present: the best MIT-MAGIC-COOKIE-1 entry of the
// authority file for the address the socket is connected to.
std::unique_ptr<Xauth, XauFree> authorizationFor(int socket, int display) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  // Null from here on means no authorization, not failure: the caller then connects without
  // presenting a cookie.
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return nullptr;
  unsigned short family = FamilyLocal;
  const char* address = nullptr;
  std::size_t addressLength = 0;
  if (peer.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    address = reinterpret_cast<const char*>(&in6);
    addressLength = sizeof in6;
    if (IN6_IS_ADDR_V4MAPPED(&in6)) {
      address += 12;
      addressLength = 4;
    } else if (!IN6_IS_ADDR_LOOPBACK(&in6)) {
      family = XCB_FAMILY_INTERNET_6;
    }
  } else if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
    address = reinterpret_cast<const char*>(&in);
    addressLength = sizeof in;
  } else if (peer.ss_family != AF_UNIX) {
    return nullptr;
  }
  if (addressLength == 4) {
    in_addr_t ipv4;
    std::memcpy(&ipv4, address, sizeof ipv4);
    if (ipv4 != htonl(INADDR_LOOPBACK)) family = XCB_FAMILY_INTERNET;
  }
  char hostname[256] = {};
  if (family == FamilyLocal) {
    // One byte is held back from the zeroed buffer, so the name stays terminated even when it is
    // cut short.
    if (::gethostname(hostname, sizeof hostname - 1) != 0) return nullptr;
    address = hostname;
    addressLength = std::strlen(hostname);
  }
  const std::string number = std::to_string(display);
  char cookieName[] = "MIT-MAGIC-COOKIE-1";
  char* names[] = {cookieName};
  int nameLengths[] = {static_cast<int>(sizeof cookieName - 1)};
  return std::unique_ptr<Xauth, XauFree>(XauGetBestAuthByAddr(family, static_cast<unsigned short>(addressLength),
                                                              address, static_cast<unsigned short>(number.size()),
                                                              number.c_str(), 1, names, nameLengths));
}

// xcb_connect_to_fd writes the setup request and then waits for the server's
// answer with no deadline. A timer bounds that wait: when it fires, its
// handler shuts the socket down (shutdown is async-signal-safe), so xcb reads
// the end of the stream and gives up with an error.
volatile sig_atomic_t setupSocket = -1;

extern "C" void endSetupWait(int) {
  const int savedErrno = errno;
  const int socket = setupSocket;
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
  errno = savedErrno;
}

// Bounds the setup for as long as it lives. The SIGALRM handler and setupSocket belong to the
// whole process, so two of these must not be alive at once.
class SetupWatchdog {
 public:
  SetupWatchdog(int socket, Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return;
    setupSocket = socket;
    struct sigaction action {};
    action.sa_handler = endSetupWait;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGALRM, &action, &previous_) != 0) unreachable("cannot bound the X connection setup");
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    // A constructor that throws runs no destructor, so the former handler is put back here.
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
      ::sigaction(SIGALRM, &previous_, nullptr);
      unreachable("cannot bound the X connection setup");
    }
    armed_ = true;
    // steady_clock is CLOCK_MONOTONIC on Linux; a deadline already passed
    // fires at once.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    itimerspec when{};
    // An it_value of zero would disarm the timer instead of firing it, hence at least 1 ns.
    // 2500000000 ns becomes 2 s and 500000000 ns.
    when.it_value.tv_sec = static_cast<time_t>(std::max<std::int64_t>(since, 1) / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(std::max<std::int64_t>(since, 1) % 1000000000);
    ::timer_settime(timer_, TIMER_ABSTIME, &when, nullptr);
  }

  // The timer goes first, so that it cannot expire once the former handler is back.
  ~SetupWatchdog() {
    if (!armed_) return;
    ::timer_delete(timer_);
    setupSocket = -1;
    ::sigaction(SIGALRM, &previous_, nullptr);
  }

  SetupWatchdog(const SetupWatchdog&) = delete;
  SetupWatchdog& operator=(const SetupWatchdog&) = delete;

 private:
  bool armed_ = false;
  timer_t timer_{};
  struct sigaction previous_ {};
};

}  // namespace

bool DisplayName::isLocal() const {
  if (socketPath || protocol == "unix") return true;
  return host.empty() || host == "unix";
}

std::optional<DisplayName> parseDisplayName(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '/') {
    if (auto path = parseSocketPath(text)) return path;
  }
  DisplayName name;
  if (const std::size_t slash = text.rfind('/'); slash != std::string_view::npos) {
    name.protocol = std::string(text.substr(0, slash));
    text.remove_prefix(slash + 1);
  }
  // The last colon separates the display, since an IPv6 host has colons of its own: "[::1]:10.2"
  // gives host "[::1]", display 10 and screen 2. An empty number, as in "host:" or ":0.", is
  // refused.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  name.host = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  const std::size_t dot = rest.find('.');
  if (!parseNumber(rest.substr(0, dot), name.display)) return std::nullopt;
  if (dot != std::string_view::npos && !parseNumber(rest.substr(dot + 1), name.screen)) return std::nullopt;
  return name;
}

DisplayConnection connectToDisplay(const char* display, Clock::time_point deadline) {
  if (display == nullptr) unreachable("DISPLAY is not set");
  const std::optional<DisplayName> name = parseDisplayName(display);
  if (!name) unreachable(std::string("DISPLAY is no display name: \"") + display + "\"");
  if (Clock::now() >= deadline) unreachable("the run's deadline passed before connecting to the X display");
  FileDescriptor socket = connectSocket(*name, deadline);
  // Must outlive the xcb call below, because `info` borrows its name and data without copying
  // them.
  const auto authorization = authorizationFor(socket.get(), name->display);
  xcb_auth_info_t info{};
  if (authorization) {
    info.namelen = authorization->name_length;
    info.name = authorization->name;
    info.datalen = authorization->data_length;
    info.data = authorization->data;
  }
  xcb_connection_t* connection = nullptr;
  {
    const SetupWatchdog watchdog(socket.get(), deadline);
    // xcb owns the descriptor from here on, whatever happens.
    connection = xcb_connect_to_fd(socket.release(), authorization ? &info : nullptr);
  }
  // xcb reports failure through a connection object that is never null, and that object still has
  // to be released with xcb_disconnect.
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    unreachable(std::string("the X display \"") + display + "\" did not accept the connection in time");
  }
  return {connection, name->screen};
}

}  // namespace vesk::platform::x11
