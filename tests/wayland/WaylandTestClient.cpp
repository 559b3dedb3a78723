/*
 * Connects to a compositor as a data-control client, counts the selections it announces and can
 * empty them. The constructor learns the globals in one round trip, creates the device, and takes
 * in the selections' initial state in a second. After that the device listener updates counts and
 * offers, but only while sync, clear or awaitAnnouncement dispatches events, so a count read
 * without one of them may be old.
 */
#include "WaylandTestClient.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "wayland/DataControlProtocol.h"

namespace vesk::testing {

namespace dc = platform::wayland;

namespace {

// The data-control managers announced, by their protocol's place in the
// table, and the first seat.
struct Globals {
  // Each pair is a global's name and version; name 0 means the protocol was not announced.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> managers =
      std::vector<std::pair<std::uint32_t, std::uint32_t>>(dc::dataControlProtocols().size());
  std::uint32_t seat = 0;
};

void global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto& globals = *static_cast<Globals*>(data);
  const auto protocols = dc::dataControlProtocols();
  for (std::size_t i = 0; i < protocols.size(); ++i) {
    if (std::strcmp(interface, protocols[i].manager->name) == 0 && globals.managers[i].first == 0) {
      globals.managers[i] = {name, version};
    }
  }
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals.seat == 0) globals.seat = name;
}

const wl_registry_listener kRegistryListener{global, [](void*, wl_registry*, std::uint32_t) {}};

WaylandTestClient& clientOf(void* data) { return *static_cast<WaylandTestClient*>(data); }

const dc::DataControlDeviceListener kDeviceListener{
    .dataOffer = [](void* data, wl_proxy*, wl_proxy* offer) { clientOf(data).introduced(offer); },
    .selection = [](void* data, wl_proxy*, wl_proxy* offer) { clientOf(data).announced(false, offer != nullptr); },
    .finished = [](void*, wl_proxy*) {},
    .primarySelection = [](void* data, wl_proxy*,
                           wl_proxy* offer) { clientOf(data).announced(true, offer != nullptr); },
};

}  // namespace

WaylandTestClient::WaylandTestClient(const std::string& socket) {
  display_ = wl_display_connect(socket.c_str());
  if (display_ == nullptr) throw std::runtime_error("cannot connect to " + socket);
  wl_registry* registry = wl_display_get_registry(display_);
  Globals globals;
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display_);
  // The first match wins, so the table's order is the order of preference. Its position here is
  // also the protocol's index in the table.
  const auto offered = std::find_if(globals.managers.begin(), globals.managers.end(),
                                    [](const auto& manager) { return manager.first != 0; });
  if (offered != globals.managers.end() && globals.seat != 0) {
    const dc::DataControlProtocol& protocol =
        dc::dataControlProtocols()[static_cast<std::size_t>(offered - globals.managers.begin())];
    // Binding above the announced version is a protocol error, and above highestVersion the table
    // no longer describes the interface.
    manager_ = static_cast<wl_proxy*>(wl_registry_bind(registry, offered->first, protocol.manager,
                                                       std::min(offered->second, protocol.highestVersion)));
    seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, globals.seat, &wl_seat_interface, 1));
    device_ = dc::getDataDevice(protocol, manager_, seat_);
  }
  // The registry's listener writes to the local globals, so the registry must go before this
  // function returns.
  wl_registry_destroy(registry);
  if (device_ == nullptr) throw std::runtime_error("no data-control or no seat");
  // The listener has to be in place before the round trip: libwayland drops events for a proxy
  // that has none, and the initial selections would go uncounted.
  dc::addListener(device_, kDeviceListener, this);
  wl_display_roundtrip(display_);
}

WaylandTestClient::~WaylandTestClient() {
  // Proxies go before the connection they belong to.
  for (wl_proxy* offer : offers_) dc::destroyOffer(offer);
  dc::destroyDevice(device_);
  dc::destroyManager(manager_);
  wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat_));
  wl_display_disconnect(display_);
}

void WaylandTestClient::sync() { wl_display_roundtrip(display_); }

void WaylandTestClient::clear(bool primary) {
  if (primary) {
    dc::setPrimarySelection(device_, nullptr);
  } else {
    dc::setSelection(device_, nullptr);
  }
  wl_display_roundtrip(display_);
}

// Read the count before causing the change and pass it as seen: with 2, an announcement that
// raised it to 3 beforehand returns at once.
bool WaylandTestClient::awaitAnnouncement(bool primary, std::int64_t seen, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (announcements(primary) <= seen) {
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    // Requests still buffered must reach the compositor before the wait, or it could be waiting
    // for them too.
    wl_display_flush(display_);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd descriptor{wl_display_get_fd(display_), POLLIN, 0};
    if (left <= 0 || ::poll(&descriptor, 1, static_cast<int>(left)) <= 0) {
      // A prepared read must be either carried out or cancelled, or later reads on this display
      // would block.
      wl_display_cancel_read(display_);
      return false;
    }
    if (wl_display_read_events(display_) < 0) return false;
    // Reading only queues the events; dispatching runs the listener that raises the count.
    wl_display_dispatch_pending(display_);
  }
  return true;
}

}  // namespace vesk::testing
