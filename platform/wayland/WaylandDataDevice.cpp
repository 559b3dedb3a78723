/*
 * Follows the regular and primary selections of the compositor's first seat through one
 * data-control device. An offer arrives in two steps: introduce() parks it under its proxy, then
 * announce() moves it into the state of the selection that names it, where current() hands it out
 * shared. The handlers run while the connection dispatches events, so this state changes only
 * during its waits and round trips. The constructor makes one such round trip, so the selections
 * are known when it returns.
 */
#include "WaylandDataDevice.h"

#include <wayland-client.h>

#include <algorithm>

#include "Pasteboard.h"
#include "WaylandConnection.h"

namespace vesk::platform::wayland {
namespace {

// `data` is the `this` that the constructor registered, so the object must stay at its address as
// long as its device proxy exists.
WaylandDataDevice& deviceOf(void* data) { return *static_cast<WaylandDataDevice*>(data); }

const DataControlDeviceListener kDeviceListener{
    .dataOffer = [](void* data, wl_proxy*, wl_proxy* offer) { deviceOf(data).introduce(offer); },
    .selection = [](void* data, wl_proxy*, wl_proxy* offer) { deviceOf(data).announce(Selection::regular, offer); },
    .finished = [](void* data, wl_proxy*) { deviceOf(data).finish(); },
    .primarySelection = [](void* data, wl_proxy*,
                           wl_proxy* offer) { deviceOf(data).announce(Selection::primary, offer); },
};

}  // namespace

// The match is exact, case included: "clipboard" gives nullopt.
std::optional<Selection> selectionNamed(const std::string& name) {
  if (name == "CLIPBOARD") return Selection::regular;
  if (name == "PRIMARY") return Selection::primary;
  return std::nullopt;
}

WaylandDataDevice::WaylandDataDevice(std::shared_ptr<WaylandConnection> connection)
    : connection_(std::move(connection)) {
  const std::optional<DataControlManager> manager = connection_->dataControlManager();
  const std::optional<Global>& seat = connection_->firstSeat();
  if (!manager || !seat) throw ClipboardUnavailable("the Wayland compositor offers no data-control device");
  protocol_ = manager->protocol;
  // Binding above the announced version is a protocol error, and above highestVersion events could
  // come that have no handler. With wlr-data-control, an announced 3 is bound as 2 and has the
  // primary selection; an announced 1 stays 1, below primarySince 2, and has none.
  const std::uint32_t version = std::min(manager->global.version, protocol_->highestVersion);
  primarySupported_ = version >= protocol_->primarySince;
  manager_ = static_cast<wl_proxy*>(
      wl_registry_bind(connection_->registry(), manager->global.name, protocol_->manager, version));
  seat_ = static_cast<wl_seat*>(wl_registry_bind(connection_->registry(), seat->name, &wl_seat_interface, 1));
  if (manager_ != nullptr && seat_ != nullptr) device_ = getDataDevice(*protocol_, manager_, seat_);
  if (device_ == nullptr) {
    // The destructor does not run when a constructor throws, so what was bound so far is given
    // back here.
    release();
    throw ClipboardUnavailable("the data-control device could not be made");
  }
  addListener(device_, kDeviceListener, this);
  // The compositor announces the current selections as soon as the device exists.
  try {
    connection_->roundTrip();
  } catch (...) {
    release();
    throw;
  }
}

WaylandDataDevice::~WaylandDataDevice() { release(); }

// Also runs on a half-built device, hence the null checks.
void WaylandDataDevice::release() {
  // Offers still held elsewhere keep the connection; the device's own go now.
  introduced_.clear();
  regular_.offer.reset();
  primary_.offer.reset();
  if (device_ != nullptr) destroyDevice(device_);
  // Bound at version 1, the seat has no release request, so only the client's proxy is freed.
  if (seat_ != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat_));
  if (manager_ != nullptr) destroyManager(manager_);
  device_ = nullptr;
  seat_ = nullptr;
  manager_ = nullptr;
  // Tell the compositor; a connection that is gone already does not matter.
  wl_display_flush(connection_->display());
}

std::shared_ptr<WaylandOffer> WaylandDataDevice::current(Selection selection) const { return state(selection).offer; }

std::int64_t WaylandDataDevice::announcements(Selection selection) const { return state(selection).announcements; }

void WaylandDataDevice::introduce(wl_proxy* offer) {
  introduced_[offer] = std::make_shared<WaylandOffer>(connection_, offer);
}

void WaylandDataDevice::announce(Selection selection, wl_proxy* offer) {
  State& announced = state(selection);
  // Counts clearings and repeated offers too, so an equal count means that no announcement came
  // between.
  ++announced.announcements;
  if (offer == nullptr) {
    announced.offer.reset();
  } else if (const auto found = introduced_.find(offer); found != introduced_.end()) {
    announced.offer = std::move(found->second);
    introduced_.erase(found);
  } else {
    // The same offer named for both selections.
    const State& other = state(selection == Selection::regular ? Selection::primary : Selection::regular);
    // If the regular selection names offer A first, A leaves introduced_; when the primary then
    // names A, it is found in regular_ and both share one object.
    announced.offer = other.offer && other.offer->proxy() == offer ? other.offer : nullptr;
  }
  // Called after the state is updated, so the observer can already read the new offer through
  // current().
  if (observer_) observer_(selection, offer != nullptr);
}

// An exception must not pass through libwayland's dispatch, so the loss is recorded and the
// connection's next operation raises it.
void WaylandDataDevice::finish() {
  connection_->markLost("the Wayland compositor ended the data-control device (its seat is gone)");
}

}  // namespace vesk::platform::wayland
