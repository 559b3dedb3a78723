#include "WaylandTestClient.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace vesk::testing {

struct TestClientEvents {
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto& client = *static_cast<WaylandTestClient*>(data);
    if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && client.manager_ == nullptr) {
      client.manager_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, std::min(version, 2u)));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && client.seat_ == nullptr) {
      client.seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
  }
  static void globalRemove(void*, wl_registry*, std::uint32_t) {}
};

namespace {

const wl_registry_listener kRegistryListener{TestClientEvents::global, TestClientEvents::globalRemove};

WaylandTestClient& clientOf(void* data) { return *static_cast<WaylandTestClient*>(data); }

const zwlr_data_control_device_v1_listener kDeviceListener{
    .data_offer = [](void* data, zwlr_data_control_device_v1*,
                     zwlr_data_control_offer_v1* offer) { clientOf(data).introduced(offer); },
    .selection = [](void* data, zwlr_data_control_device_v1*,
                    zwlr_data_control_offer_v1*) { clientOf(data).announced(false); },
    .finished = [](void*, zwlr_data_control_device_v1*) {},
    .primary_selection = [](void* data, zwlr_data_control_device_v1*,
                            zwlr_data_control_offer_v1*) { clientOf(data).announced(true); },
};

}  // namespace

WaylandTestClient::WaylandTestClient(const std::string& socket) {
  display_ = wl_display_connect(socket.c_str());
  if (display_ == nullptr) throw std::runtime_error("cannot connect to " + socket);
  wl_registry* registry = wl_display_get_registry(display_);
  wl_registry_add_listener(registry, &kRegistryListener, this);
  wl_display_roundtrip(display_);
  wl_registry_destroy(registry);
  if (manager_ == nullptr || seat_ == nullptr) throw std::runtime_error("no data-control or no seat");
  device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
  zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
  wl_display_roundtrip(display_);
}

WaylandTestClient::~WaylandTestClient() {
  for (zwlr_data_control_offer_v1* offer : offers_) zwlr_data_control_offer_v1_destroy(offer);
  zwlr_data_control_device_v1_destroy(device_);
  zwlr_data_control_manager_v1_destroy(manager_);
  wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat_));
  wl_display_disconnect(display_);
}

bool WaylandTestClient::awaitAnnouncement(bool primary, std::int64_t seen, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (announcements(primary) <= seen) {
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd descriptor{wl_display_get_fd(display_), POLLIN, 0};
    if (left <= 0 || ::poll(&descriptor, 1, static_cast<int>(left)) <= 0) {
      wl_display_cancel_read(display_);
      return false;
    }
    if (wl_display_read_events(display_) < 0) return false;
    wl_display_dispatch_pending(display_);
  }
  return true;
}

}  // namespace vesk::testing
