#include "WaylandDataDevice.h"

#include <wayland-client.h>

#include <algorithm>

#include "Pasteboard.h"
#include "WaylandConnection.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace vesk::platform::wayland {
namespace {

WaylandDataDevice& deviceOf(void* data) { return *static_cast<WaylandDataDevice*>(data); }

const zwlr_data_control_device_v1_listener kDeviceListener{
    .data_offer = [](void* data, zwlr_data_control_device_v1*,
                     zwlr_data_control_offer_v1* offer) { deviceOf(data).introduce(offer); },
    .selection = [](void* data, zwlr_data_control_device_v1*,
                    zwlr_data_control_offer_v1* offer) { deviceOf(data).announce(Selection::regular, offer); },
    .finished = [](void* data, zwlr_data_control_device_v1*) { deviceOf(data).finish(); },
    .primary_selection = [](void* data, zwlr_data_control_device_v1*,
                            zwlr_data_control_offer_v1* offer) { deviceOf(data).announce(Selection::primary, offer); },
};

// The highest protocol version whose events we handle.
constexpr std::uint32_t kDataControlVersion = 2;

}  // namespace

WaylandDataDevice::WaylandDataDevice(std::shared_ptr<WaylandConnection> connection)
    : connection_(std::move(connection)) {
  const std::optional<Global>& manager = connection_->dataControlManager();
  const std::optional<Global>& seat = connection_->firstSeat();
  if (!manager || !seat) throw ClipboardUnavailable("the Wayland compositor offers no data-control device");
  const std::uint32_t version = std::min(manager->version, kDataControlVersion);
  primarySupported_ = version >= 2;
  manager_ = static_cast<zwlr_data_control_manager_v1*>(
      wl_registry_bind(connection_->registry(), manager->name, &zwlr_data_control_manager_v1_interface, version));
  seat_ = static_cast<wl_seat*>(wl_registry_bind(connection_->registry(), seat->name, &wl_seat_interface, 1));
  if (manager_ != nullptr && seat_ != nullptr) device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
  if (device_ == nullptr) {
    release();
    throw ClipboardUnavailable("the data-control device could not be made");
  }
  zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
  // The compositor announces the current selections as soon as the device exists.
  try {
    connection_->roundTrip();
  } catch (...) {
    release();
    throw;
  }
}

WaylandDataDevice::~WaylandDataDevice() { release(); }

void WaylandDataDevice::release() {
  // Offers still held elsewhere keep the connection; the device's own go now.
  introduced_.clear();
  regular_.offer.reset();
  primary_.offer.reset();
  if (device_ != nullptr) zwlr_data_control_device_v1_destroy(device_);
  if (seat_ != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat_));
  if (manager_ != nullptr) zwlr_data_control_manager_v1_destroy(manager_);
  device_ = nullptr;
  seat_ = nullptr;
  manager_ = nullptr;
  // Tell the compositor; a connection that is gone already does not matter.
  wl_display_flush(connection_->display());
}

std::shared_ptr<WaylandOffer> WaylandDataDevice::current(Selection selection) const { return state(selection).offer; }

std::int64_t WaylandDataDevice::announcements(Selection selection) const { return state(selection).announcements; }

void WaylandDataDevice::introduce(zwlr_data_control_offer_v1* offer) {
  introduced_[offer] = std::make_shared<WaylandOffer>(connection_, offer);
}

void WaylandDataDevice::announce(Selection selection, zwlr_data_control_offer_v1* offer) {
  State& announced = state(selection);
  ++announced.announcements;
  if (offer == nullptr) {
    announced.offer.reset();
    return;
  }
  if (const auto found = introduced_.find(offer); found != introduced_.end()) {
    announced.offer = std::move(found->second);
    introduced_.erase(found);
    return;
  }
  // The same offer named for both selections.
  const State& other = state(selection == Selection::regular ? Selection::primary : Selection::regular);
  announced.offer = other.offer && other.offer->proxy() == offer ? other.offer : nullptr;
}

void WaylandDataDevice::finish() {
  connection_->markLost("the Wayland compositor ended the data-control device (its seat is gone)");
}

}  // namespace vesk::platform::wayland
