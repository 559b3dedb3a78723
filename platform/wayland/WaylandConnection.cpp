#include "WaylandConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "DataControlProtocol.h"
#include "Pasteboard.h"

namespace vesk::platform::wayland {

struct RegistryEvents {
  static void global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto& connection = *static_cast<WaylandConnection*>(data);
    const std::span<const DataControlProtocol> protocols = dataControlProtocols();
    for (std::size_t i = 0; i < protocols.size(); ++i) {
      if (std::strcmp(interface, protocols[i].manager->name) == 0) {
        std::optional<Global>& manager = connection.dataControlManagers_[i];
        if (!manager) manager = Global{name, version};
        return;
      }
    }
    if (std::strcmp(interface, wl_seat_interface.name) == 0) {
      if (!connection.firstSeat_) connection.firstSeat_ = Global{name, version};
    }
  }
  // A seat that goes away ends its data devices with `finished`, which is
  // where that is noticed.
  static void globalRemove(void*, wl_registry*, std::uint32_t) {}
};

namespace {

const wl_registry_listener kRegistryListener{RegistryEvents::global, RegistryEvents::globalRemove};

void discardMessage(const char*, va_list) {}

ClipboardUnavailable connectionLost(int error) {
  return ClipboardUnavailable("the connection to the Wayland compositor was lost: " +
                              std::string(std::strerror(error)));
}

void markDone(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener kSyncListener{markDone};

// The compositor's socket as libwayland finds it: WAYLAND_DISPLAY (default
// "wayland-0"), an absolute path or a name in XDG_RUNTIME_DIR, connected
// without waiting. libwayland connects with a blocking call, which a
// compositor whose backlog is full would hold for good; a connection that
// cannot be made at once is none. -1 when there is none.
int connectWithoutWaiting() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') name = "wayland-0";
  std::string path = name;
  if (path.front() != '/') {
    const char* runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDirectory == nullptr) return -1;
    path = std::string(runtimeDirectory) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return -1;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  // Blocking again, as libwayland's own sockets are; it reads and writes
  // without waiting all the same.
  ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) & ~O_NONBLOCK);
  return socket;
}

}  // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::open(Deadline runDeadline) {
  // libwayland reports problems through its log, which writes to standard
  // error unless a handler is installed first.
  wl_log_set_handler_client(discardMessage);
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection);
  connection->runDeadline_ = runDeadline;
  connection->dataControlManagers_.resize(dataControlProtocols().size());
  if (Clock::now() >= runDeadline) return nullptr;
  // A socket handed over in WAYLAND_SOCKET is connected already.
  const char* handedOver = std::getenv("WAYLAND_SOCKET");
  if (handedOver != nullptr && *handedOver != '\0') {
    connection->display_ = wl_display_connect(nullptr);
  } else if (const int socket = connectWithoutWaiting(); socket >= 0) {
    connection->display_ = wl_display_connect_to_fd(socket);
    if (connection->display_ == nullptr) ::close(socket);
  }
  if (connection->display_ == nullptr) return nullptr;
  connection->registry_ = wl_display_get_registry(connection->display_);
  if (connection->registry_ == nullptr) return nullptr;
  wl_registry_add_listener(connection->registry_, &kRegistryListener, connection.get());
  try {
    connection->roundTrip();
  } catch (const ClipboardUnavailable&) {
    return nullptr;
  }
  return connection;
}

WaylandConnection::~WaylandConnection() {
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  if (display_ != nullptr) wl_display_disconnect(display_);
}

std::optional<DataControlManager> WaylandConnection::dataControlManager() const {
  for (std::size_t i = 0; i < dataControlManagers_.size(); ++i) {
    if (dataControlManagers_[i]) return DataControlManager{&dataControlProtocols()[i], *dataControlManagers_[i]};
  }
  return std::nullopt;
}

void WaylandConnection::markLost(std::string reason) {
  if (!lost_) lost_ = std::move(reason);
}

void WaylandConnection::throwIfBroken() const {
  if (lost_) throw ClipboardUnavailable(*lost_);
  if (const int error = wl_display_get_error(display_); error != 0) throw connectionLost(error);
}

void WaylandConnection::flush() {
  throwIfBroken();
  // A full socket is flushed by the next wait, which polls for room.
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) throw connectionLost(errno);
}

void WaylandConnection::roundTrip() {
  bool done = false;
  wl_callback* callback = wl_display_sync(display_);
  if (callback == nullptr) throw ClipboardUnavailable("the Wayland compositor cannot be asked for a round trip");
  wl_callback_add_listener(callback, &kSyncListener, &done);
  const Deadline deadline = answerDeadline();
  try {
    while (!done && awaitReadable(-1, deadline)) {
    }
  } catch (...) {
    wl_callback_destroy(callback);
    throw;
  }
  wl_callback_destroy(callback);
  if (!done) throw ClipboardUnavailable("the Wayland compositor did not answer within the deadline");
}

bool WaylandConnection::awaitReadable(int descriptor, Deadline deadline) {
  pollfd wanted{descriptor, POLLIN, 0};
  const std::span<pollfd> others(&wanted, descriptor >= 0 ? 1 : 0);
  Step step;
  do {
    step = dispatchOrWait(others, pollTimeout(deadline));
  } while (!step.waited);
  if (step.pollError != 0) {
    throw ClipboardUnavailable("waiting for the Wayland compositor failed: " +
                               std::string(std::strerror(step.pollError)));
  }
  if ((wanted.revents & (POLLIN | POLLHUP | POLLERR)) != 0) return true;
  return Clock::now() < deadline;
}

WaylandConnection::Step WaylandConnection::dispatchOrWait(std::span<pollfd> others, int timeout) {
  throwIfBroken();
  // libwayland's protocol for reading from one thread: read intent, flush,
  // poll, read or cancel, dispatch. Intent is refused while events are queued.
  if (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) {
      throwIfBroken();  // raises, naming the error
      throw ClipboardUnavailable("the connection to the Wayland compositor was lost");
    }
    return {};
  }
  const bool roomWanted = wl_display_flush(display_) < 0 && errno == EAGAIN;
  std::vector<pollfd>& descriptors = polled_;
  descriptors.assign(1, {wl_display_get_fd(display_), static_cast<short>(POLLIN | (roomWanted ? POLLOUT : 0)), 0});
  descriptors.insert(descriptors.end(), others.begin(), others.end());
  const int ready = ::poll(descriptors.data(), descriptors.size(), timeout);
  const int pollError = ready < 0 && errno != EINTR ? errno : 0;
  if (ready > 0 && (descriptors[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    wl_display_read_events(display_);
  } else {
    wl_display_cancel_read(display_);
  }
  for (std::size_t i = 0; i < others.size(); ++i) others[i].revents = ready > 0 ? descriptors[i + 1].revents : 0;
  wl_display_dispatch_pending(display_);
  throwIfBroken();
  return {true, pollError};
}

}  // namespace vesk::platform::wayland
