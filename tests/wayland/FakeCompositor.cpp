// A Wayland server that is no compositor: it offers only the globals asked
// for, so that the helper meets a compositor without data-control (as
// GNOME's), one with data-control but no seat, one whose data-control device
// ends at once, one of protocol version 1, and offers that no wlroots
// compositor would pass on (a type offered twice).
//
//   vesk_fake_compositor SOCKET-PATH [--seat] [--data-control VERSION]
//                        [--finish] [--offer TYPE=TEXT]...
//
// --finish: every data-control device is ended (`finished`) as soon as it is
// made, as when its seat goes away. --offer: the regular selection holds one
// offer of these types, in order, and the server itself answers a request
// for TYPE with TEXT (the first one given for it). Without --offer the
// selection is empty. Prints "ready" once it accepts clients.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "wlr-data-control-unstable-v1-server-protocol.h"

namespace {

bool finishDevices = false;
std::vector<std::pair<std::string, std::string>> offered;

void destroyResource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

const struct zwlr_data_control_device_v1_interface kDeviceRequests {
  .set_selection = [](wl_client*, wl_resource*, wl_resource*) {}, .destroy = destroyResource,
  .set_primary_selection = [](wl_client*, wl_resource*, wl_resource*) {},
};

void receive(wl_client*, wl_resource*, const char* type, std::int32_t fd) {
  for (const auto& [name, text] : offered) {
    if (name != type) continue;
    if (::write(fd, text.data(), text.size()) < 0) break;
    break;
  }
  ::close(fd);
}

const struct zwlr_data_control_offer_v1_interface kOfferRequests { .receive = receive, .destroy = destroyResource, };

void getDataDevice(wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*) {
  const int version = wl_resource_get_version(manager);
  wl_resource* device = wl_resource_create(client, &zwlr_data_control_device_v1_interface, version, id);
  wl_resource_set_implementation(device, &kDeviceRequests, nullptr, nullptr);
  if (finishDevices) {
    zwlr_data_control_device_v1_send_finished(device);
    return;
  }
  wl_resource* offer = nullptr;
  if (!offered.empty()) {
    offer = wl_resource_create(client, &zwlr_data_control_offer_v1_interface, version, 0);
    wl_resource_set_implementation(offer, &kOfferRequests, nullptr, nullptr);
    zwlr_data_control_device_v1_send_data_offer(device, offer);
    for (const auto& entry : offered) zwlr_data_control_offer_v1_send_offer(offer, entry.first.c_str());
  }
  zwlr_data_control_device_v1_send_selection(device, offer);
  if (version >= 2) zwlr_data_control_device_v1_send_primary_selection(device, nullptr);
}

const struct zwlr_data_control_manager_v1_interface kManagerRequests {
  .create_data_source = [](wl_client*, wl_resource*, std::uint32_t) {}, .get_data_device = getDataDevice,
  .destroy = destroyResource,
};

void bindManager(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* manager =
      wl_resource_create(client, &zwlr_data_control_manager_v1_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(manager, &kManagerRequests, nullptr, nullptr);
}

const struct wl_seat_interface kSeatRequests {
  .get_pointer = [](wl_client*, wl_resource*, std::uint32_t) {},
  .get_keyboard = [](wl_client*, wl_resource*, std::uint32_t) {},
  .get_touch = [](wl_client*, wl_resource*, std::uint32_t) {}, .release = destroyResource,
};

void bindSeat(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* seat = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(seat, &kSeatRequests, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: vesk_fake_compositor SOCKET-PATH [--seat] [--data-control VERSION] [--finish] "
                 "[--offer TYPE=TEXT]...\n");
    return 2;
  }
  wl_display* display = wl_display_create();
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--seat") wl_global_create(display, &wl_seat_interface, 1, nullptr, bindSeat);
    if (option == "--data-control" && i + 1 < argc) {
      wl_global_create(display, &zwlr_data_control_manager_v1_interface, std::stoi(argv[++i]), nullptr, bindManager);
    }
    if (option == "--finish") finishDevices = true;
    if (option == "--offer" && i + 1 < argc) {
      const std::string entry = argv[++i];
      const std::size_t equals = entry.find('=');
      offered.emplace_back(entry.substr(0, equals), equals == std::string::npos ? "" : entry.substr(equals + 1));
    }
  }

  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  if (::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listening, 16) != 0 || wl_display_add_socket_fd(display, listening) != 0) {
    std::perror("vesk_fake_compositor");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  wl_display_run(display);
  return 0;
}
